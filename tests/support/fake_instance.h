// A scripted fake instance for tests: it binds the real instance endpoint
// (transport/instance_endpoint.h) of a given domain and instance number under the
// current TULVM_ROOT, serves it from a thread of its own through the real
// receive-and-dispatch step, checks each request's bytes through callbacks and
// answers from scripts, so that a command-side call under test (cm_open,
// cm_sndrcv, cm_rcv, the event queries, a command's whole road) really travels
// over the AF_UNIX sockets and back.
//
// Typical use:
//
//   tmproot root;                                  // TULVM_ROOT -> temp dir
//   fakeinst fi(3);                                // instance 3, domain 0
//   ASSERT_TRUE(fi.start());                       // endpoint bound, thread runs
//   fakeinst_ans a;                                // one scripted answer
//   a.check = [](const uint8_t* m, int n) {        // sees the request bytes
//       EXPECT_EQ(n, L_RDEVT_SIZE);
//       EXPECT_EQ(((const rdevt_msg*)m)->vol.opcode, EVT_GETUID); };
//   a.edit = [](uint8_t* m, int) { ((rdevt_msg*)m)->vol.unitid = 2; };
//   a.rc = 0;
//   fi.push(L_RDEVT, a);
//   ASSERT_EQ(cm_open(), 0);                        // the command side connects
//   EXPECT_EQ(cm_evtgetuid(64015, 0xFFFF, nullptr), 2);
//   cm_close();
//   fi.stop();                                     // also done by the destructor
//
// Rules:
//  - One fakeinst at a time per process (the instance endpoint and its handler
//    table are process-wide). The constructor sets the instance number
//    (set_tulvminst) and the domain (TULVMDOM) that the command side then uses
//    as well; the destructor restores neither (tests reset platform/instance_number).
//  - Scripts are per class, answered in order. Each answer may check the
//    request (gtest EXPECT_* in callbacks are fine; they run on the fake's
//    thread), edit the reply (written over the request, in place, with the
//    class's size), give the return code, and add follow-up replies of the same
//    class sent right after it (streams: event reads, L_RDCFG). An answer with
//    noreply set sends nothing (a wait that never ends, or a dropped request).
//  - A request of a class that has no script left and no handler is answered
//    in place with return code -1 and counted in unexpected().
//  - on(cls, fn) replaces scripting for that class by a free-form handler
//    (the real table's signature plus the kernel-reported sender).
//  - Every request received is kept (raw bytes) for later inspection.
//  - Waits are bounded: the serving thread polls every 20 ms for its stop flag.
//    A command waits for a reply until its liveness probe finds the instance
//    gone, so start() installs the guard probe below (unless the test put in a
//    probe of its own) and stop() takes it out again: a request that is never
//    answered fails the test within FAKEINST_GUARD_S instead of hanging it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/local_messages.h"
#include "transport/local_endpoint.h"

enum : int { FAKEINST_GUARD_S = 30 };

// Installs the guard probe as stulvmc_state.probe: the real liveness probe
// (connect to the socket file) for the next seconds, and "gone" after them.
void fakeinst_guard(int seconds);
int fakeinst_guardprobe(const char* path);

struct fakeinst_ans {
    // Called with the request (whole message, n bytes) before anything else.
    std::function<void(const uint8_t* msg, int n)> check;
    // Changes the reply in place (msg holds the request; n is its size).
    std::function<void(uint8_t* msg, int n)> edit;
    int32_t rc = 0;          // return code of the reply
    bool noreply = false;    // answer nothing
    // Follow-up replies of the same class and size, each built from the
    // first reply's bytes by its edit and sent with its return code.
    struct follow {
        std::function<void(uint8_t* msg, int n)> edit;
        int32_t rc = 0;
    };
    std::vector<follow> more;
};

// A free-form handler: as the real table's, plus the kernel-reported sender.
using fakeinst_fn = std::function<cm_msghdr*(cm_msghdr* req, uint32_t value, const cm_sender& from)>;

class fakeinst {
  public:
    explicit fakeinst(int32_t inst = 0, int32_t dom = 0);
    ~fakeinst();
    fakeinst(const fakeinst&) = delete;
    fakeinst& operator=(const fakeinst&) = delete;

    // Binds the endpoint and starts serving. False when the endpoint could not
    // be created (no TULVM_ROOT, a live instance of that number, ...).
    bool start();
    // Stops serving and closes the endpoint (its socket file is removed).
    void stop();
    // Simulates a crash: stops serving and closes the socket but leaves the
    // socket file behind, as a killed process does.
    void die();

    // Appends one scripted answer for class cls (0..15).
    void push(int32_t cls, fakeinst_ans ans);
    // Installs a free-form handler for class cls (null fn: back to scripts).
    void on(int32_t cls, fakeinst_fn fn);

    int count(int32_t cls) const;          // requests of class cls received
    int unexpected() const;                // requests answered -1 for want of a script
    std::vector<std::vector<uint8_t>> requests() const;  // every request, in order
    const cm_addr& addr() const;           // the endpoint's address

    // Blocks until n requests in total have been received or ms elapsed (real
    // time). True when reached.
    bool waitreqs(int n, int ms = 2000) const;

  private:
    static cm_msghdr* trampoline(cm_msghdr* req, uint32_t value);
    cm_msghdr* serve(cm_msghdr* req, uint32_t value);
    void loop();
    void halt(bool keepfile);  // stop() and die(): keepfile leaves the socket file
    void unguard();

    int32_t inst_;
    int32_t dom_;
    std::thread thr_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    mutable std::mutex mu_;
    std::map<int32_t, std::vector<fakeinst_ans>> script_;
    std::map<int32_t, fakeinst_fn> fns_;
    std::map<int32_t, int> counts_;
    int unexpected_ = 0;
    std::vector<std::vector<uint8_t>> reqs_;
    cm_addr addr_{};
    int (*prevprobe_)(const char*) = nullptr;
};
