// The virtual storage machines of the arrays (see virtual_storage_read.h).
#include "config/virtual_storage_read.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/completion_requests.h"
#include "model/command_devices.h"
#include "model/port_names.h"
#include "model/unit_table.h"
#include "model/virtual_storage.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/number_text.h"

namespace {

// The values describe the two kinds of reply page. A resource group page holds up to 7 entries of
// 64 bytes from data byte 52, so the last ends before byte 500. A virtual LUN page holds 40 items
// of 12 bytes from byte 24 and ends before byte 504. The STATE values are compared with the first
// two bytes of a virtual LUN page.
enum : int {
    SUB_GETVDKCINFO = 3,
    SUB_GETRSRCGRP = 4,
    RG_PERPAGE = 7,
    RG_ENTRY = 64,
    RG_FIRST = 52,
    VL_PERPAGE = 40,
    VL_ITEM = 12,
    VL_FIRST = 24,
    VL_PAGEBYTES = VL_PERPAGE * VL_ITEM,  // 480
    STATE_REPEAT = 0xFFFF,
    STATE_LAST = 0xFFFE,
};

// The tracing test spares only the dg_trace call. The arguments are evaluated before it, so they
// must be valid even when tracing is off.
void trace(int level, const char* fmt, auto... args) {
    if (dg_tracing()) dg_trace(level, DG_CAT_ALL, DG_CAT_END, fmt, args...);
}

// Both queries start from this request and put their own parameters into lb_data after the call.
void cliparam(lcmd_body* b, int sub, int32_t page, int ix) {
    cfgreq_init(b, LB_OP_GET_CLI_PARAM, cmdunit_serial_ix(ix), sub, 0, page, 0, 100, ix);
}

void trace_item(const uint8_t* it, int32_t vserial) {
    if (!dg_tracing()) return;
    // Byte 3 counts from zero but the code counts from one: bytes 3 and 2 holding 0 and 5 give (0
    // + 1) * 10000 + 5 = 10005. Both bytes at 0xFF mean that there is no port, and "-" is shown.
    const int32_t code = (it[3] + 1) * 10000 + it[2];
    const char* port = (it[2] == 0xFF && it[3] == 0xFF) ? "-" : portcode_to_str(code, -1);
    trace(4, "[getvlundata] vldev#(%d) vport(%s) vlun(%d) vssid(%x) ha(%d) on vDKC(vSer#:%d)\n",
          static_cast<int>(lb_getbe(it, 2)), port != nullptr ? port : "-",
          static_cast<int>(lb_getbe(it + 4, 2)), static_cast<unsigned>(lb_getbe(it + 6, 2)), it[8],
          vserial);
}

// The virtual LUNs of entry e on unit ix, page after page until the array
// says the last. 0 or -1.
int readvluns(vdkc_ent* e, int ix) {
    lcmd_body b;
    uint8_t cont[4] = {};
    // The buffer belongs to this function until it is handed to the entry at the end, so an exit
    // before that has to free it.
    uint8_t* items = nullptr;
    int32_t cap = 0;  // items the buffer holds
    int32_t got = 0;  // items collected
    bool dropped = false;
    // Said once per machine, however many items are left out.
    const auto dropping = [&] {
        if (dropped) return;
        dropped = true;
        dg_logf(
            "[getvlundata] VLUN data on vDKC(vSer#:%d) of DKC(Ser#:%d) beyond %d items is "
            "dropped.\n",
            e->vserial, cmdunit_serial_ix(ix), cap);
    };
    int32_t page = 0;
    // This is the time of the first repeat in a row. An ordinary page clears repeating, so the
    // limit applies to one page and not to the whole read.
    tm_timeval repeat0{};
    bool repeating = false;
    for (;;) {
        if (getvluninfo(&b, ix, e->vserial, page) != 0) {
            std::free(items);
            return -1;
        }
        const uint8_t* d = b.lb_data;
        const uint32_t state = lb_getbe(d, 2);
        if (state == STATE_REPEAT) {
            // The array asks for the same page again; an array that never
            // stops asking must not hold the start-up for good.
            if (!repeating) {
                tm_setbase(&repeat0);
                // The limit is compared in ticks: 60 * 100 = 6000. With a pause of 100 ticks
                // between requests, that is about 60 tries for one page.
                repeating = true;
            } else if (tm_elapsed(&repeat0) >= VLUN_REPEATSECS * 100) {
                dg_logf(
                    "getvluninfo: DKC(Ser#:%d/vSer#:%d) asks to repeat GET_CLI_PARAM(GETVDKCINFO) "
                    "for more than %d sec.; the read is given up.\n",
                    cmdunit_serial_ix(ix), e->vserial, static_cast<int>(VLUN_REPEATSECS));
                std::free(items);
                return -1;
            }
            tm_sleep(VLUN_REPEATPACE);
            // The continuation value of the last accepted page goes back into the body, because
            // getvluninfo takes it from there and the reply just received has replaced it. The
            // page number stays as it was.
            std::memcpy(b.lb_data + 10, cont, 4);
            continue;
        }
        repeating = false;
        std::memcpy(cont, d + 10, 4);
        e->pagebyte = d[20];
        // The count is taken again from every accepted page, so the value of the last page stands.
        // The buffer is sized once, from the first page with a count above zero.
        e->vluncnt = static_cast<int32_t>(lb_getbe(d + 14, 2));
        e->physunit = ix;
        if (items == nullptr && e->vluncnt > 0) {
            // The size is whole pages with one to spare: a count of 100 gives (2 + 1) * 40 = 120
            // items, and 80 also gives 120. The limit then cuts it to 65536.
            cap = (e->vluncnt / VL_PERPAGE + 1) * VL_PERPAGE;
            if (cap > VLUN_MAXITEMS) cap = VLUN_MAXITEMS;
            items = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(cap), VL_ITEM));
            if (items == nullptr) {
                dg_logf("ERROR: Not enough memory to set vluninfo.\n");
                return -1;
            }
        }
        // All 40 slots of a page are copied, even when the last page is partly filled. For 100
        // LUNs, three pages give 120 items, and the count of 100 keeps readers away from the last
        // 20.
        for (int i = 0; i < VL_PERPAGE && items != nullptr; ++i) {
            if (got < cap) {
                std::memcpy(items + VL_ITEM * got++, d + VL_FIRST + VL_ITEM * i, VL_ITEM);
            } else {
                dropping();
            }
        }
        if (state == STATE_LAST) break;
        ++page;
        // The bound is 65536 / 40 + 1 = 1639, so pages 0 to 1639 are read at most. This ends the
        // loop for an array that never reports a last page.
        if (page > int{VLUN_MAXITEMS} / int{VL_PERPAGE} + 1) {
            // Past every page a machine can have: the rest is dropped.
            dropping();
            break;
        }
        std::memcpy(b.lb_data + 10, cont, 4);
    }
    // Readers walk the items by vluncnt, so it must not exceed what was really collected.
    if (e->vluncnt > got) e->vluncnt = got;
    // An earlier page may have caused an allocation even if the last one reports zero, hence the
    // free. The entry's vlun is left untouched here.
    if (e->vluncnt == 0) {
        trace(4, "[getvlundata] No VLUN data on vDKC(vSer#:%d) of DKC(Ser#:%d).\n", e->vserial,
              cmdunit_serial_ix(ix));
        std::free(items);
        return 0;
    }
    // From here the entry holds the buffer, and it must not be freed through items.
    e->vlun = items;
    for (int32_t i = 0; i < e->vluncnt; ++i) trace_item(items + VL_ITEM * i, e->vserial);
    return 0;
}

// The virtual storage machines that unit ix reports. 0 or -1.
int readunit(int ix) {
    lcmd_body b;
    // One page is assumed so that page 0 is requested. Each reply then sets the real number of
    // pages.
    int32_t npages = 1;
    int32_t running = 0;
    for (int32_t p = 0; p < npages; ++p) {
        if (getvdkcdata(&b, ix, p) != 0) return -1;
        npages = static_cast<int32_t>(lb_getbe(b.lb_data, 2));
        // The running number goes on across pages and includes skipped entries: with a count of
        // 10, page 0 supplies seven and page 1 the remaining three.
        const int32_t count = static_cast<int32_t>(lb_getbe(b.lb_data + 16, 2));
        // The count is the number of entries: the walk stops before it.
        for (int i = 0; i < RG_PERPAGE && running < count; ++i, ++running) {
            const uint8_t* en = b.lb_data + RG_FIRST + RG_ENTRY * i;
            if (en[14] != 1) continue;
            const int32_t rsg = static_cast<int32_t>(lb_getbe(en + 2, 2));
            const int32_t vserial = static_cast<int32_t>(lb_getbe(en + 18, 4));
            const int32_t serial = cmdunit_serial_ix(ix);
            const int32_t own = cmdunit_vseqnum_ix(ix);
            // A unit tied to one virtual serial takes only that machine. With CMDUNIT_NOVSEQ it
            // takes all of them.
            if (own != CMDUNIT_NOVSEQ && own != vserial) {
                trace(4,
                      "[getvlundata] vSer#:%d(RSGID#(%d)) of DKC(Ser#:%d) is different from "
                      "vSer#%d(CMD in VDKC).\n",
                      vserial, rsg, serial, own);
                continue;
            }
            // Several resource groups may name the same virtual serial. The LUN query goes by
            // serial and not by group, so one read covers them all.
            if (vdkc_hasserial(ix, vserial)) {
                trace(4,
                      "[getvlundata] VLUN data on vDKC(vSer#:%d) of DKC(Ser#:%d) has already been "
                      "got. / RSGID#(%d).\n",
                      vserial, serial, rsg);
                continue;
            }
            vdkc_ent* e = vdkc_add(ix, vserial, static_cast<int32_t>(lb_getbe(en + 16, 2)));
            if (e == nullptr) {
                dg_logf("ERROR: Not enough memory to set vdkc info.\n");
                return -1;
            }
            trace(4, "[getvlundata] get all VLUN data on vDKC(vSer#:%d/RSG#:%d) of DKC(Ser#:%d).\n",
                  vserial, rsg, serial);
            if (readvluns(e, ix) != 0) return -1;
        }
    }
    return 0;
}

}  // namespace

// Request and reply share one body: after a return of 0, lb_data holds the page that readunit
// parses.
int getvdkcdata(lcmd_body* req, int ix, int32_t page) {
    cliparam(req, SUB_GETRSRCGRP, page, ix);
    req->lb_data[2] = 1;
    if (cfg_getarrayreq().wrrdsel(req, LCMD_DATASIZE) != 0) {
        dg_logf("getvdkcdata: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETRSRCGRP).\n",
                cmdunit_serial_ix(ix));
        return -1;
    }
    return 0;
}

int getvluninfo(lcmd_body* req, int ix, int32_t vserial, int32_t page) {
    // The caller's continuation value is saved first, because the request is rebuilt in the same
    // body.
    uint8_t cont[4];
    std::memcpy(cont, req->lb_data + 10, 4);
    cliparam(req, SUB_GETVDKCINFO, page, ix);
    // Page 0 starts with four zero bytes whatever the body held before, so a caller need not
    // prepare it for the first page.
    std::memcpy(req->lb_data + 10, page == 0 ? reinterpret_cast<const uint8_t*>("\0\0\0\0") : cont,
                4);
    lb_putbe(req->lb_data + 16, static_cast<uint32_t>(vserial), 4);
    if (cfg_getarrayreq().wrrdsel(req, LCMD_DATASIZE) != 0) {
        dg_logf("getvluninfo: DKC(Ser#:%d/vSer#:%d) cannot execute GET_CLI_PARAM(GETVDKCINFO).\n",
                cmdunit_serial_ix(ix), vserial);
        return -1;
    }
    return 0;
}

// The work runs in passes: read the machines of each configured unit, collect the serials that
// need a record, add those records, link every machine to the unit with its serial, and work out
// the highest LDEV number per unit. A failure returns at once and leaves the earlier passes'
// results in place.
int getvlundata() {
    trace(4, "[getvlundata] check support VLUN\n");
    // The number is taken before the table grows, so loops up to nphys see just the units that
    // were configured.
    const int nphys = tulvmcfg_nunit();
    int entries = 0;
    for (int ix = 0; ix < nphys; ++ix) {
        *cmdunit_vdkccnt_p(ix) = 0;
        // A skipped unit keeps the count of zero set just before, so it adds nothing to entries.
        if (cmdunit_microver_p(ix)[0] < 24 || cmdunit_cfgqry_ix(ix) != 1) continue;
        trace(4, "[getvlundata] get all VDKC data from DKC(Ser#:%d).\n", cmdunit_serial_ix(ix));
        if (readunit(ix) != 0) return -1;
        entries += *cmdunit_vdkccnt_p(ix);
    }
    if (entries == 0) {
        cmdunit_setdead(tulvmcfg_nunit());
        return 0;
    }
    // There can be no more new serials than entries, so this size is enough even if all differ.
    auto* list = static_cast<int32_t*>(std::calloc(static_cast<size_t>(entries), sizeof(int32_t)));
    if (list == nullptr) {
        dg_logf("ERROR: Not enough memory to set vseqdata.\n");
        return -1;
    }
    int n = 0;
    for (int ix = 0; ix < nphys; ++ix) {
        // The lists are circular and the head is not a machine itself: a walk ends on returning to
        // it, and an empty list points to its own head.
        const vdkc_ent* head = cmdunit_vdkc_p(ix);
        for (const vdkc_ent* e = head->pnext; e != head; e = e->pnext)
            vser_addnew(list, e->vserial, &n, entries);
    }
    if (n > 0) {
        const int first = cmdunit_grow(n);
        if (first < 0) {
            dg_logf("ERROR: cannot alloc memory :%d\n", errno);
            std::free(list);
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            // The new record starts as a copy of the unit that reports the machine. The copy
            // replaces the whole record, so the serial and the reset of the virtual part must come
            // after it.
            cmdunit_rec* rec = cmdunit_get(first + i);
            *rec = *cmdunit_get(vdkc_findunit(list[i]));
            char digits[CMDUNIT_SERIALSZ] = {};
            ebcdic_ltobuf(digits, list[i]);
            std::memcpy(rec->serial, digits, 12);
            cmdunit_resetvirt(first + i);
        }
    }
    std::free(list);
    // The number is read again because the units just added must be found as link targets too.
    const int total = tulvmcfg_nunit();
    for (int ix = 0; ix < nphys; ++ix) {
        vdkc_ent* head = cmdunit_vdkc_p(ix);
        for (vdkc_ent* e = head->pnext; e != head; e = e->pnext) {
            for (int u = 0; u < total; ++u) {
                // The first unit with the serial gets the machine, and the break keeps an entry
                // from being linked twice.
                if (cmdunit_serial_ix(u) != e->vserial) continue;
                vdkc_linkvirt(u, e);
                break;
            }
        }
    }
    for (int u = 0; u < total; ++u) {
        vdkc_ent* head = cmdunit_vdkc_p(u);
        // No machine is linked to this unit, so its maxldev stays as it is.
        if (head->vnext == head) continue;
        // Machines of several arrays can share one virtual serial, and the unit takes the largest
        // value: 100, 400 and 250 give 400.
        int32_t maxldev = head->vnext->maxldev;
        for (const vdkc_ent* e = head->vnext; e != head; e = e->vnext)
            if (e->maxldev > maxldev) maxldev = e->maxldev;
        head->maxldev = maxldev;
        trace(6, "[getvlundata] DKC(vSer#:%d)\n", cmdunit_serial_ix(u));
        trace(6, "[getvlundata] maxldev is %d.\n", maxldev);
        for (const vdkc_ent* e = head->vnext; e != head; e = e->vnext)
            for (int32_t i = 0; i < e->vluncnt; ++i)
                trace(6, "[getvlundata] DKC(vSer#:%d) VLUN(vLdev#:%d)\n", e->vserial,
                      static_cast<int>(lb_getbe(e->vlun + VL_ITEM * i, 2)));
        if (maxldev != 0)
            trace(4, "[getvlundata] maxldev of DKC(vSer#:%d) is updated to %d.\n",
                  cmdunit_serial_ix(u), maxldev);
    }
    return 0;
}
