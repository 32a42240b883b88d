// A fake pair instance for the pair-operation engine's tests: the scripted
// fake instance (fake_instance.h) answering the classes 5 to 8 from a table
// of devices, each with its configuration entry and its pair status and LDEV
// information per side, and recording every request.
//
//   L_RDCFG  the group's stream, one reply per device, 0x100 on the last
//   L_CMD    SHOWPAIR/SHOWPAIRP (0x20, 0x21) and GETLDEV (0xA0) of the local side
//   R_CMD    the same of the remote side (device found by lb_devname)
//   R_RDCFG  the remote configuration entry of the named device
//   L_CMD / R_CMD state changes (0x10, 0x12, 0x13, 0x1A): accepted (0)
//   L_CMD GETJNLGINFO (0x80): jnlinfo as data, jnlserial as lb_serial
//   L_CMD LDEV_MAP (0xD4): maprsg at data bytes 456-457
//   SETCTQMORDER (0x27) accepted; GETCTQMDATA (0x26, 0x11) answers ctqm;
//   GETSEQDATA (0x22-0x25), GETJNLGINFO / GETPOOLINFO of a device answer
//   their data area as sent
// A side's status can move over successive reads: each SHOWPAIR/SHOWPAIRP of
// the side first takes the next raw status of its steps (if any).
// A request for a device the table does not hold is answered -9; a (class,
// opcode) in fail is answered with its code. Later tests add opcodes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pairops/group_context.h"
#include "protocol/config_stream.h"
#include "tests/support/fake_instance.h"

struct lcmd_body;

struct fakepair_dev {
    rdcfg_entry cfg[PS_NSIDES];            // configuration entry of each side
    uint8_t showpair[PS_NSIDES][512];      // SHOWPAIR data area of each side
    uint8_t ldev[PS_NSIDES][466];          // GETLDEV block of each side
    uint8_t mus[PS_NSIDES][3];             // reply body bytes 112, 113, 114 of GETLDEV
    uint8_t repb97[PS_NSIDES];             // reply body byte 97 of SHOWPAIR
    int32_t echomu[PS_NSIDES];             // SHOWPAIRP: MU put back at body 88; -1 as sent
    std::deque<uint8_t> steps[PS_NSIDES];  // raw statuses of the next reads, one per read
};

// A device on arrays lser (LDEV lldev) and rser (rldev), simplex on both
// sides, with one LDEV each, 3 remote-copy and 3 local-copy MUs.
fakepair_dev fakepair_mkdev(const char* name, int32_t lser, uint16_t lldev, int32_t rser,
                            uint16_t rldev);
// Pair status of side s: raw status, S-VOL bit, fence byte (data byte 46),
// P-VOL and S-VOL serials and LDEVs as the array reports them.
void fakepair_setpair(fakepair_dev* d, int s, uint8_t raw, bool svol, uint8_t fencebits,
                      int32_t pser, uint16_t pldev, int32_t sser, uint16_t sldev);

class fakepair {
   public:
    explicit fakepair(int32_t inst = 0);
    bool start();
    void stop() { fi.stop(); }

    std::string group;
    std::string ident[PS_NSIDES];  // name texts of the two configurations
    std::vector<fakepair_dev> devs;
    // a second group (a cascade's): its stream answers group2; the device
    // requests find a name in devs first, then here
    std::string group2;
    std::vector<fakepair_dev> devs2;
    std::map<std::pair<int32_t, int>, int32_t> fail;  // (class, opcode) -> return code
    uint8_t jnlinfo[512] = {};
    int32_t jnlserial = 0;
    uint16_t maprsg = 0;
    bool poolset = false;  // GETPOOLINFO by id answers poolinfo (else as sent)
    uint8_t poolinfo[512] = {};
    uint8_t ctqm[512] = {};
    // Called after a device's L_CMD / R_CMD request was answered 0, with the
    // side, the device and the body holding the reply: a test edits the reply
    // (per-device sync-point data ...) or moves the device's state between
    // two reads. Runs on the fake's thread while the caller waits.
    std::function<void(int side, fakepair_dev* d, lcmd_body* b)> after;
    fakeinst fi;

   private:
    cm_msghdr* cmd(cm_msghdr* req, uint32_t value, int side);
    cm_msghdr* rdcfg(cm_msghdr* req, uint32_t value);
    cm_msghdr* rrdcfg(cm_msghdr* req, uint32_t value);
    fakepair_dev* find(const char* name);
};
