// Consistency groups of the simulated arrays: declarations, control lines and
// the answers of the sequence and Q-Marker codes.
#include "arraysim/consistency_groups.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "arraysim/array_state.h"
#include "arraysim/simulation_file.h"
#include "protocol/command_bodies.h"
#include "protocol/sequence_qmarker.h"

namespace {

using lock = std::lock_guard<std::recursive_mutex>;

// Keeps the simulated groups of volumes and answers the commands that read or steer them. Groups
// enter an array's list through asim_declctg and are changed field by field through
// asim_ctgcontrol; both go through setfield, so they accept the same names and ranges. The command
// handlers take the volume from the command header and reach its group through the array's pairs.
// Orders written by asim_ctqmorder change the markers that asim_ctqmdata reports later. Some reads
// also move state forward, so repeated reads can give different answers.
enum : int {
    ASIM_SSB_QMTRAILER = 0xB910,  // an order without its 0xFF trailer
};

asim_ctg* findctg(asim_arr& a, int32_t ctgid) {
    for (asim_ctg& c : a.ctgs)
        if (c.ctgid == ctgid) return &c;
    return nullptr;
}

// The declared CTG of a volume (the first remote-copy pair of the LDEV that
// names one), or null.
asim_ctg* volctg(asim_arr& a, int32_t ldev) {
    // A pair whose group number is not declared does not end the search: a later pair of the same
    // volume can still supply the group.
    for (const asim_pair& p : a.pairs) {
        if (p.ldev != ldev || p.kind != ASIM_TULV) continue;
        if (asim_ctg* c = findctg(a, p.ctg)) return c;
    }
    return nullptr;
}

// The volume number is big-endian in header bytes 6 and 7: 0x12, 0x34 gives 0x1234. It therefore
// never exceeds 0xFFFF, the same limit "show orders" puts on its argument.
int32_t hdrldev(const asim_cmd* cmd) {
    return (cmd->hdr[6] << 8) | cmd->hdr[7];
}

// Sets one field by name; false for an unknown name or a value out of range.
bool setfield(asim_ctg* c, std::string_view f, const char* text) {
    int32_t v = 0;
    const bool byte = f == "state" || f == "inc" || f == "qmstatus" || f == "kind" || f == "lock" ||
                      f == "commit";
    if (!asim_readnum(text, 0, byte ? 255 : INT32_MAX, &v)) {
        // Sequence numbers and markers are 32-bit: allow the whole range in hex.
        if (byte || std::strncmp(text, "0x", 2) != 0 || std::strlen(text) > 10) return false;
        uint32_t u = 0;
        for (const char* p = text + 2; *p != '\0'; ++p) {
            const char ch = *p;
            const int d = ch >= '0' && ch <= '9'   ? ch - '0'
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                   : -1;
            if (d < 0) return false;
            u = (u << 4) | static_cast<uint32_t>(d);
        }
        v = static_cast<int32_t>(u);
    }
    // Back to the unsigned bit pattern: 0xFFFFFFFF, held as -1 in v, is stored as 0xFFFFFFFF
    // again. Nothing is assigned before this point, so a refused value leaves the group as it was.
    const uint32_t u = static_cast<uint32_t>(v);
    if (f == "state")
        c->state = static_cast<uint8_t>(u);
    else if (f == "inc")
        c->inc = static_cast<uint8_t>(u);
    else if (f == "qmstatus")
        c->qmstatus = static_cast<uint8_t>(u);
    else if (f == "kind")
        c->kind = static_cast<uint8_t>(u);
    else if (f == "lock")
        c->lock = static_cast<uint8_t>(u);
    else if (f == "commit")
        c->commit = static_cast<uint8_t>(u);
    else if (f == "head")
        c->head = u;
    else if (f == "applied")
        c->applied = u;
    else if (f == "drain")
        c->drain = u;
    else if (f == "sent")
        c->sent = u;
    else if (f == "committed")
        c->cmmt = u;
    else if (f == "received")
        c->recv = u;
    else
        return false;
    return true;
}

// Moves applied toward head by at most one drain step. With head 100, applied 90 and drain 4,
// successive calls give 94, 98 and 100, then no change. Across the wrap, head 2 and applied
// 0xFFFFFFFE are a gap of 4. A drain of 0 freezes applied.
void drain(asim_ctg& c) {
    // Sequence numbers wrap: compare by signed distance.
    const int32_t gap = static_cast<int32_t>(c.head - c.applied);
    if (gap <= 0) return;
    c.applied += static_cast<uint32_t>(gap) < c.drain ? static_cast<uint32_t>(gap) : c.drain;
}

}  // namespace

int asim_declctg(int n, const char* const* w, std::string* why) {
    lock g(asim_st.mu);
    int32_t serial = 0;
    int32_t ctgid = 0;
    if (n < 3 || (n - 3) % 2 != 0) {
        *why = "ctg <serial> <ctgid> [<field> <value>]...";
        return -1;
    }
    if (!asim_readnum(w[1], 1, INT32_MAX, &serial) || asim_find(serial) < 0) {
        *why = std::string("no array with serial '") + w[1] + "'";
        return -1;
    }
    // The limit of 255 matters because asim_seqdata reports the number in a single byte.
    if (!asim_readnum(w[2], 0, 255, &ctgid)) {
        *why = std::string("bad CTGID '") + w[2] + "'";
        return -1;
    }
    asim_arr& a = asim_st.arrs[asim_find(serial)];
    if (findctg(a, ctgid) != nullptr) {
        *why = "CTG declared twice";
        return -1;
    }
    // Built in a local and appended only after every option parsed, so a bad line leaves the array
    // without a half-declared group. A field given twice keeps its last value.
    asim_ctg c{};
    c.ctgid = ctgid;
    c.state = 1;
    c.inc = 1;
    c.qmstatus = 1;
    for (int i = 3; i < n; i += 2) {
        if (!setfield(&c, w[i], w[i + 1])) {
            *why = std::string("bad option '") + w[i] + " " + w[i + 1] + "'";
            return -1;
        }
    }
    a.ctgs.push_back(c);
    return 0;
}

bool asim_ctgcontrol(int arr, int n, const char* const* w, std::string* out, std::string* why) {
    asim_arr& a = asim_st.arrs[arr];
    if (n >= 1 && std::strcmp(w[0], "ctg") == 0) {
        int32_t ctgid = 0;
        asim_ctg* c = nullptr;
        if (n != 4)
            *why = "ctg <ctgid> <field> <value>";
        else if (!asim_readnum(w[1], 0, 255, &ctgid) || (c = findctg(a, ctgid)) == nullptr)
            *why = std::string("no CTG '") + w[1] + "'";
        else if (!setfield(c, w[2], w[3]))
            *why = std::string("bad field '") + w[2] + " " + w[3] + "'";
        // True means the line was recognised, also when it failed; the caller has to look at why
        // to tell the two apart.
        return true;
    }
    if (n >= 2 && std::strcmp(w[0], "show") == 0 && std::strcmp(w[1], "orders") == 0) {
        int32_t ldev = 0;
        if (n != 3 || !asim_readnum(w[2], 0, 0xFFFF, &ldev)) {
            *why = "show orders <ldev>";
            return true;
        }
        // find rather than operator[], so asking about a volume without orders does not create an
        // empty list for it; the answer is then empty text, not an error.
        auto it = a.orders.find(ldev);
        if (it == a.orders.end()) return true;
        for (const asim_order& o : it->second) {
            char line[64];
            std::snprintf(line, sizeof line, "order %u value %u marker 0x%08x\n", o.order, o.value,
                          o.marker);
            *out += line;
        }
        return true;
    }
    return false;
}

int asim_seqdata(asim_cmd* cmd) {
    asim_arr& a = asim_st.arrs[cmd->arr];
    const int page = cmd->code - SEQ_CODE;
    if (cmd->form == 2 || page < 0 || page >= SEQ_NPAGES) return ASIM_SSB_BADCODE;
    // Only page 0 advances the groups, and it does so before the entries are filled in. A caller
    // that reads the pages in order from 0 thus sees one step applied to all of them, not a
    // further step per page.
    if (page == 0)
        for (asim_ctg& c : a.ctgs) drain(c);
    uint8_t* d = cmd->param;
    std::memset(d, 0, cmd->paramlen);
    if (const asim_ctg* c = volctg(a, hdrldev(cmd))) {
        d[SEQ_CTGID] = static_cast<uint8_t>(c->ctgid);
        d[SEQ_INCTG] = 1;
        lb_putbe(d + SEQ_CURSEQ, c->head, 4);
    }
    for (const asim_ctg& c : a.ctgs) {
        // Position of the group within this page; groups of other pages fall outside the range.
        // With the 64 entries per page, group 70 gives 6 on page 1 and is skipped on page 0 (70)
        // and page 2 (-58).
        const int e = c.ctgid - page * SEQ_PAGEENT;
        if (e < 0 || e >= SEQ_PAGEENT) continue;
        uint8_t* ent = d + SEQ_ENTRIES + e * SEQ_ENTSZ;
        ent[SEQ_ENT_STATE] = c.state;
        ent[SEQ_ENT_INC] = c.inc;
        lb_putbe(ent + SEQ_ENT_SEQ, c.applied, 4);
    }
    return 0;
}

int asim_ctqmdata(asim_cmd* cmd) {
    asim_arr& a = asim_st.arrs[cmd->arr];
    if (cmd->form == 2) return ASIM_SSB_BADCODE;
    uint8_t* d = cmd->param;
    std::memset(d, 0, cmd->paramlen);
    asim_ctg* c = volctg(a, hdrldev(cmd));
    // A volume without a declared group is no error: the answer is the zeroed block.
    if (c == nullptr) return 0;
    d[QM_STATUS] = c->qmstatus;
    d[QM_INC] = c->inc;
    lb_putbe(d + QM_SENT, c->sent, 4);
    lb_putbe(d + QM_CMMT, c->cmmt, 4);
    // Example in commit mode with sent 5, received 3 and committed 3: this read moves received to
    // 4 and reports 4, the next reports 5. Once 5 is committed as well, reads report 0xFFFFFFFF.
    if (c->commit != 0) {
        // the S-VOL side receives one marker per read; committed ones are not pending
        if (c->recv < c->sent) ++c->recv;
        d[QM_PPROMO] = d[QM_SPROMO] = 1;
        d[QM_SBITMAP] = c->qmstatus;
        lb_putbe(d + QM_RECV, c->recv > c->cmmt ? c->recv : 0xFFFFFFFFu, 4);
        lb_putbe(d + QM_SDFW, c->cmmt, 4);
    } else {
        c->recv = c->sent;
        lb_putbe(d + QM_RECV, c->recv, 4);
    }
    d[QM_KIND] = c->kind;
    d[QM_LOCK] = c->lock;
    return 0;
}

int asim_ctqmorder(asim_cmd* cmd) {
    asim_arr& a = asim_st.arrs[cmd->arr];
    if (cmd->form == 2) return ASIM_SSB_BADCODE;
    const uint8_t* d = cmd->param;
    // Checked before anything is stored, so a refused order neither shows up in "show orders" nor
    // touches a marker.
    for (int i = 0; i < 4; ++i)
        if (d[QMO_TRAILER + i] != 0xFF) return ASIM_SSB_QMTRAILER;
    const int32_t ldev = hdrldev(cmd);
    const asim_order o{d[QMO_ORDER], d[QMO_VALUE], lb_getbe(d + QMO_MARKER, 4)};
    std::deque<asim_order>& list = a.orders[ldev];
    // Kept whatever the order code is and whether or not the volume has a group; beyond the limit
    // the oldest entry goes first.
    list.push_back(o);
    while (list.size() > ASIM_MAXORDERS) list.pop_front();
    if (asim_ctg* c = volctg(a, ldev)) {
        if (o.order == QMO_RUN || o.order == QMO_RESUME) c->sent = o.marker;
        // In commit mode 0xFFFFFFFF stands for "whatever has been received" and takes recv, which
        // advances only as asim_ctqmdata is read. Outside commit mode the same value is stored
        // literally.
        if (o.order == QMO_COMMIT)
            c->cmmt = c->commit != 0 && o.marker == 0xFFFFFFFFu ? c->recv : o.marker;
        if (o.order == QMO_SUSPEND) {
            c->qmstatus = 4;
            if (c->commit != 0) asim_ctgsplit(cmd->arr, c->ctgid);
        }
    }
    return 0;
}
