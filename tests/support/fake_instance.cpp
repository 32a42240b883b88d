// The scripted fake instance: the real instance endpoint and dispatch step,
// served from a thread, with per-class scripts or free-form handlers.
#include "tests/support/fake_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/instance_number.h"
#include "transport/instance_endpoint.h"

namespace {
fakeinst* g_cur = nullptr;  // the one fake the dispatch table points at
std::atomic<int64_t> g_guardend{0};  // steady-clock ms after which the probe says gone

int64_t nowms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// The deadline is set before the probe is installed, since with the initial 0 the probe would
// report the instance gone at once.
void fakeinst_guard(int seconds) {
    g_guardend = nowms() + int64_t{seconds} * 1000;
    stulvmc_state.probe = fakeinst_guardprobe;
}

// Asks the real probe until the deadline, then fails with ENOENT as if the socket file were
// missing, so that code waiting for an answer from a stuck fake gives up.
int fakeinst_guardprobe(const char* path) {
    if (nowms() >= g_guardend) {
        errno = ENOENT;
        return -1;
    }
    return cm_sockprobe(path);
}

// Selects the instance number and domain for the whole process, TULVMDOM included; stopping the
// fake does not undo this.
fakeinst::fakeinst(int32_t inst, int32_t dom) : inst_(inst), dom_(dom) {
    tulvinst_reset();
    set_tulvminst(inst);
    std::string d = std::to_string(dom);
    setenv("TULVMDOM", d.c_str(), 1);
}

fakeinst::~fakeinst() { stop(); }

bool fakeinst::start() {
    if (running_) return true;
    if (!getenv("TULVM_ROOT")) return false;
    // A probe the test installed itself is kept. With none, or with the guard already there, the
    // guard is started afresh with its default time.
    prevprobe_ = stulvmc_state.probe;
    if (prevprobe_ == nullptr || prevprobe_ == fakeinst_guardprobe) fakeinst_guard(FAKEINST_GUARD_S);
    tulvmdc_reset();
    if (cm_lepcre() < 0) {
        unguard();
        return false;
    }
    // A copy, so that addr() and the rename in halt() still have the path after the endpoint is
    // closed.
    addr_ = *cm_lepaddr();
    // The fake and its entry for every class must be in place before the thread starts, or an
    // early request would miss them.
    g_cur = this;
    for (int c = 0; c < CM_NCLASS; ++c) cm_entf(c, trampoline);
    stop_ = false;
    running_ = true;
    thr_ = std::thread([this] { loop(); });
    return true;
}

void fakeinst::loop() {
    // stop_ is looked at between waits, so a stop takes effect once the current wait or request is
    // finished.
    while (!stop_) {
        if (cm_reqwait(2) == 1) cm_recvstep();
    }
}

void fakeinst::stop() { halt(false); }

void fakeinst::die() { halt(true); }

void fakeinst::halt(bool keepfile) {
    if (!running_) return;
    stop_ = true;
    // The thread must be done with the endpoint before the reset below closes it.
    if (thr_.joinable()) thr_.join();
    running_ = false;
    // a killed process leaves its socket file behind: keep it across the
    // close, which would remove it
    std::string keep = std::string(addr_.path) + ".keep";
    bool moved = keepfile && rename(addr_.path, keep.c_str()) == 0;
    tulvmdc_reset();  // closes the endpoint
    if (moved) rename(keep.c_str(), addr_.path);
    g_cur = nullptr;
    unguard();
}

void fakeinst::unguard() {
    // Only the guard is replaced; a probe the test installed in the meantime stays.
    if (stulvmc_state.probe == fakeinst_guardprobe) stulvmc_state.probe = prevprobe_;
}

void fakeinst::push(int32_t cls, fakeinst_ans ans) {
    std::lock_guard<std::mutex> g(mu_);
    script_[cls].push_back(std::move(ans));
}

void fakeinst::on(int32_t cls, fakeinst_fn fn) {
    std::lock_guard<std::mutex> g(mu_);
    // An empty function removes the handler, and the class goes back to its scripted answers.
    if (fn)
        fns_[cls] = std::move(fn);
    else
        fns_.erase(cls);
}

int fakeinst::count(int32_t cls) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = counts_.find(cls);
    return it == counts_.end() ? 0 : it->second;
}

int fakeinst::unexpected() const {
    std::lock_guard<std::mutex> g(mu_);
    return unexpected_;
}

std::vector<std::vector<uint8_t>> fakeinst::requests() const {
    std::lock_guard<std::mutex> g(mu_);
    return reqs_;
}

const cm_addr& fakeinst::addr() const { return addr_; }

// The total is checked before the clock, so even ms of 0 gives one look. It counts requests of all
// classes since the fake was constructed.
bool fakeinst::waitreqs(int n, int ms) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (static_cast<int>(reqs_.size()) >= n) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The dispatch table holds plain functions, so this static one passes the call to the current
// fake.
cm_msghdr* fakeinst::trampoline(cm_msghdr* req, uint32_t value) {
    return g_cur ? g_cur->serve(req, value) : cm_noentf(req, value);
}

// A handler for the class takes precedence over its script, and a scripted answer is used up by
// one request. With neither, the request counts as unexpected and is answered with rc -1.
cm_msghdr* fakeinst::serve(cm_msghdr* req, uint32_t value) {
    int n = req->datalen + CM_HDRSIZE;
    uint8_t* m = reinterpret_cast<uint8_t*>(req);
    fakeinst_fn fn;
    fakeinst_ans ans;
    bool have = false;
    {
        // The lock covers only the recording and look-up. Handlers and script callbacks run
        // without it, so they may call push(), on() or count() themselves.
        std::lock_guard<std::mutex> g(mu_);
        reqs_.emplace_back(m, m + n);
        ++counts_[req->cls];
        auto f = fns_.find(req->cls);
        if (f != fns_.end()) {
            fn = f->second;
        } else {
            auto s = script_.find(req->cls);
            if (s != script_.end() && !s->second.empty()) {
                ans = std::move(s->second.front());
                s->second.erase(s->second.begin());
                have = true;
            } else {
                ++unexpected_;
            }
        }
    }
    if (fn) return fn(req, value, *cm_reqsender());
    if (!have) {
        req->rc = -1;
        return req;
    }
    // check sees the request as it arrived and runs even when no reply is to follow.
    if (ans.check) ans.check(m, n);
    if (ans.noreply) return nullptr;
    if (ans.edit) ans.edit(m, n);
    // Set after edit, so changes it makes to value, rc or datalen do not last; the reply keeps the
    // request's length.
    req->value = value;
    req->rc = ans.rc;
    req->datalen = n - CM_HDRSIZE;
    if (ans.more.empty()) return req;
    // a stream: the first reply and its follow-ups go out now, in order
    std::vector<uint8_t> first(m, m + n);
    cm_rspsnd(req, value, ans.rc, n, reinterpret_cast<cm_msghdr*>(first.data()), cm_reqfromcur());
    for (auto& f : ans.more) {
        // Each follow-up starts from the first reply, so one follow-up's edit does not carry over
        // to the next. An answer with two entries in more sends three messages.
        std::vector<uint8_t> r = first;
        if (f.edit) f.edit(r.data(), n);
        cm_rspsnd(reinterpret_cast<cm_msghdr*>(r.data()), value, f.rc, n,
                  reinterpret_cast<cm_msghdr*>(first.data()), cm_reqfromcur());
    }
    // The replies have gone out already, so none is handed back to the dispatch step.
    return nullptr;
}
