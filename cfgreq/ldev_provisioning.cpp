// LDEV provisioning and its resource-group pre-check (see ldev_provisioning.h).
#include "cfgreq/ldev_provisioning.h"

#include <cstdlib>
#include <cstring>

#include "cfgreq/auth_requests.h"
#include "cfgreq/configuration_lists.h"
#include "cfgreq/ldev_requests.h"
#include "cfgreq/request_table.h"
#include "model/user_files.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"

// Reads the pool information into pd together with the serial and unit of the array that answered.
// ext is both input and output: its value goes into the request, and then it is set to 0 unless it
// was -1, even if the exchange fails. The other fields of pd change only on success.
int lcmd_getpoolinfo(lcmd_pooldev* pd, int poolid, int ix, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETPOOLINFO, nullptr);
    // 228 is the target-numbering mode of the instance's address translation:
    // the pool request leaves it at -1, unlike the LDEV requests of its form.
    q.sp.ftbl = -1;
    q.sp.ldev = static_cast<uint16_t>(poolid);
    q.sp.unit = ix;
    q.sp.ext = pd->ext;
    lcmd_req_page(&q, 0);
    if (pd->ext != -1) pd->ext = 0;
    lw_be(&q.w, 1, 2, 1);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    memcpy(pd->poolinfo, q.m.lm_body.lb_data, sizeof pd->poolinfo);
    pd->serial = q.m.lm_body.lb_serial;
    pd->unit = q.m.lm_body.lb_unit;
    return 0;
}

namespace {

bool checkson() {
    return (dg_instflags & 0x80000000u) != 0;
}

const usrauth_rec* unitrec(const lcmd_ctx* c) {
    // A row whose serial is 0 counts as not in use and is treated like no row at all, so callers
    // need to test only for null.
    const usrauth_rec* e = lcmd_authrow(c->authtbl, c->unit);
    return e != nullptr && e->serial != 0 ? e : nullptr;
}

// The attribute right of item 17 and of the register form.
bool attrright(const lcmd_ctx* c) {
    const usrauth_rec* e = unitrec(c);
    return e != nullptr && (e->authattr[0] & 0x02) != 0;
}

// Pool road: the resource group of the LDEV behind the pool, read on the
// array that served the pool information.
int poolroad(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // With resource-group checks inactive the answer is 0 and no request goes out.
    if (!lcmd_rsgactive(c)) return 0;
    lcmd_pooldev pd;
    memset(&pd, 0, sizeof pd);
    pd.ext = c->ext;
    int rc = lcmd_getpoolinfo(&pd, c->poolid, c->unit, caller);
    if (rc < 0) return rc;
    auto* copy = static_cast<lcmd_res*>(malloc(sizeof(lcmd_res)));
    if (copy == nullptr) return EX_ENOMEM;
    *copy = *res;
    // The LDEV is looked up on a copy, because lcmd_ldev_map gets a changed context and serial
    // that must not reach the caller's res. The serial is that of the array which answered the
    // pool request, and the LDEV number comes from bytes 52-53 of the pool information.
    copy->context = -2;
    copy->srvserial = pd.serial;
    rc = lcmd_ldev_map(copy, static_cast<int>(lb_getbe(pd.poolinfo + 52, 2)), c->unit, caller);
    if (rc >= 0) rc = lcmd_rsgallowed(c, copy->ldevrsg);
    free(copy);
    return rc;
}

// Parity-group road: the resource group of the parity group, from a list
// read on private copies of the context and result. countneeded: a list
// that finds no group is -51.
int pgroad(lcmd_res* res, const char* caller, bool countneeded) {
    const lcmd_ctx* c = res->ctx;
    if (!lcmd_rsgactive(c)) return 0;
    auto* cc = static_cast<lcmd_ctx*>(malloc(sizeof(lcmd_ctx)));
    auto* rc2 = static_cast<lcmd_res*>(malloc(sizeof(lcmd_res)));
    // Either allocation may have failed; free accepts null, so both can be released without a
    // further test.
    if (cc == nullptr || rc2 == nullptr) {
        free(cc);
        free(rc2);
        return EX_ENOMEM;
    }
    *cc = *c;
    // The list is steered through the copied context: bit 0x01 is forced on, and the opid is
    // 0x30E0 for the explicit form (opt2 0x02) or 0x30D0 otherwise. The caller's own option bits
    // stay as they were.
    cc->opt2 |= 0x01;
    cc->opid = (c->opt2 & 0x02) ? 0x30E0 : 0x30D0;
    *rc2 = *res;
    rc2->ctx = cc;
    // The copied result would otherwise share the caller's list pointer, and the free below would
    // release the caller's list.
    rc2->list = nullptr;
    int rc = lcmd_getcli_raidgrpprv(rc2, caller);
    if (rc >= 0) {
        if (rc2->count <= 0)
            rc = countneeded ? EX_ENOOBJ : 0;
        else
            rc = lcmd_rsgallowed(c, rc2->pgrsg);
    }
    free(rc2->list);
    free(rc2);
    free(cc);
    return rc;
}

// Has to run before the other fields are written: the 0xFF filling of data 110-118 covers bytes
// that size2 and ownerid replace later.
void provhead(lcmd_req* q, const lcmd_ctx* c) {
    lw_be(&q->w, 3, lcmd_lockpass(), 1);
    lw_be(&q->w, 16, c->ldevs[0], 2);
    for (int i = 110; i <= 118; ++i) lw_be(&q->w, i, 0xFF, 1);
}

// Data 64, 65 and 67 are flag bytes; OR-ing keeps the bits that earlier steps have set.
void orbyte(lcmd_req* q, int off, uint8_t bits) {
    q->m.lm_body.lb_data[off] |= bits;
}

// The common pool bytes of the pool and virtual-LDEV sources.
void poolbytes(lcmd_req* q, const lcmd_ctx* c) {
    if (c->opt1 & 0x800000) lw_be(&q->w, 187, 1, 1);
    if (c->opt2 & 0x2000000) {
        lw_be(&q->w, 120, 1, 1);
        lw_be(&q->w, 121, c->clpr, 1);
    }
    // Only poolb5 8 and 9 matter here. They turn the item into 15 with 1 or 2 at data 204, the
    // same pair the set request sends for these values.
    if ((c->opt2 & 0x20) && (c->poolb5 == 8 || c->poolb5 == 9)) {
        lw_be(&q->w, 4, 15, 1);
        lw_be(&q->w, 204, c->poolb5 == 8 ? 1 : 2, 1);
    }
}

}  // namespace

// Runs the checks without building a provisioning request, though the roads send reads of their
// own. A pool LDEV needs its pool's group, then the attribute right if opt3 0x8000 asks for it,
// then the named group. Any other LDEV is checked by its parity group, which must exist.
int lcmd_rsrcchk(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    if (c->opt1 & 0x40000) {
        int rc = poolroad(res, caller);
        if (rc < 0) return rc;
        if ((c->opt3 & 0x8000) && !attrright(c)) return EX_ENOSUP;
        if ((c->opt2 & 0x800000) && checkson() && c->authtbl != nullptr) {
            rc = lcmd_rsgallowed(c, c->rsgno);
            if (rc < 0) return rc;
        }
        return 0;
    }
    int rc = pgroad(res, caller, true);
    return rc < 0 ? rc : 0;
}

int lcmd_setcli_ldevprov_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_LDEVPROV_REG, res);
    provhead(&q, c);
    // The register form sends item 19 with the request id at data 12-15, and replaces the LDEV
    // number from provhead by 0xFFFF.
    if (c->regform != 0) {
        lw_be(&q.w, 4, 19, 1);
        lw_be(&q.w, 12, static_cast<uint32_t>(res->reqid), 4);
        lw_be(&q.w, 16, 0xFFFF, 2);
        if (c->opt5 & 0x08) {
            lw_be(&q.w, 215, 1, 1);
            lw_be(&q.w, 216, static_cast<uint16_t>(c->regw1), 2);
            lw_be(&q.w, 218, static_cast<uint16_t>(c->regw2), 2);
        }
        if (c->opt2 & 0x800000) {
            lw_be(&q.w, 24, 1, 1);
            lw_be(&q.w, 26, c->rsgno, 2);
        } else {
            // The one usable group, if the user has exactly one (ids 0..1022).
            const usrauth_rec* e = lcmd_authrow(c->authtbl, c->unit);
            const bool inuse = e != nullptr && e->serial != 0;
            int found = -1;
            int n = 0;
            // The search stops at the second usable group, since then there is no single one to
            // send. Without a table every id counts, so 0 and 1 end it and nothing is written. A
            // user with no row in use has just id 0. A map with only the 0x20 of byte 1 set gives
            // id 10.
            for (int id = 0; id <= 1022 && n < 2; ++id) {
                const bool counts = c->authtbl == nullptr || (id == 0 && !inuse) ||
                                    (inuse && (e->rsgmap[id / 8] & (0x80 >> (id % 8))) != 0);
                if (!counts) continue;
                found = id;
                ++n;
            }
            if (n == 1) {
                lw_be(&q.w, 24, 1, 1);
                lw_be(&q.w, 26, static_cast<uint32_t>(found), 2);
            }
        }
    }
    if (c->opt2 & 0x04) lw_be(&q.w, 32, c->provw, 2);
    if (c->opt1 & 0x40) lw_text(&q.w, 34, c->name, 18);
    if (c->opt1 & 0x8000) {
        // The all-ones size fills the whole eight bytes at data 56-63. A normal size is cut to 48
        // bits and stands in data 58-63: 0x200000 gives 00 00 00 20 00 00.
        if (c->size == ~uint64_t{0}) {
            for (int i = 56; i <= 63; ++i) lw_be(&q.w, i, 0xFF, 1);
        } else {
            lw_be(&q.w, 58, c->size & 0xFFFFFFFFFFFFull, 6);
        }
        lw_be(&q.w, 54, c->sizeflag, 1);
    }
    orbyte(&q, 65, 0x04);
    // The source of the LDEV is picked in this order: virtual LDEV, pool, opt1 0x02, and otherwise
    // a parity group. A virtual LDEV sends 0xFFFF as its pool number and needs no pool check.
    if (c->opt2 & 0x400000) {
        orbyte(&q, 64, 0x40);
        lw_be(&q.w, 176, 0xFFFF, 2);
        lw_be(&q.w, 207, 1, 1);
        lw_be(&q.w, 208, c->vldev, 2);
        poolbytes(&q, c);
    } else if (c->opt1 & 0x40000) {
        orbyte(&q, 64, 0x40);
        int rc = poolroad(res, caller);
        if (rc < 0) return rc;
        lw_be(&q.w, 176, static_cast<uint16_t>(c->poolid), 2);
        poolbytes(&q, c);
        if (c->opt3 & 0x04) {
            lw_be(&q.w, 212, c->attr17[0], 1);
            lw_be(&q.w, 213, c->attr17[1], 1);
        }
        if (c->opt3 & 0x8000) {
            if (!attrright(c)) return EX_ENOSUP;
            lw_be(&q.w, 214, c->attr17c, 1);
        }
    } else if (c->opt1 & 0x02) {
        orbyte(&q, 64, 0x08);
        if (c->opt2 & 0x2000000) {
            lw_be(&q.w, 120, 1, 1);
            lw_be(&q.w, 121, c->clpr, 1);
        }
    } else {
        lw_be(&q.w, 70, c->pgno, 2);
        lw_be(&q.w, 72, c->pgsub, 2);
        // Unlike in lcmd_rsrcchk, a list that finds no group passes here; a refused resource group
        // or a failed read still stops the request before it is sent.
        int rc = pgroad(res, caller, false);
        if (rc < 0) return rc;
        lw_be(&q.w, 74, (c->opt2 & 0x02) ? 2 : 1, 1);
        if (c->opt2 & 0x08) {
            // Replaces the 0xFF filling from provhead: data 110-111 become zero and 112-117 take
            // size2. Data 118 keeps 0xFF unless the owner is written below.
            lw_be(&q.w, 110, 0, 2);
            lw_bytes(&q.w, 112, c->size2, 6);
        }
    }
    if (c->opt2 & 0x200) lw_be(&q.w, 210, 1, 1);
    if (c->opt2 & 0x10) lw_be(&q.w, 118, c->ownerid, 1);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_ldevprov_del(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_LDEVPROV_DEL, res);
    provhead(&q, c);
    // Only opid 0x2071 changes data 2 and the item; for the rest they stay as lcmd_req_start left
    // them.
    if (c->opid == 0x2071) {
        lw_be(&q.w, 2, 3, 1);
        lw_be(&q.w, 4, 18, 1);
    }
    return lcmd_req_send(&q, res, caller);
}

namespace {

// Item and fields of the set request by poolb5 (opt2 0x20).
int setbypoolb5(lcmd_req* q, const lcmd_ctx* c) {
    const uint8_t v = c->poolb5;
    int item = 0;
    switch (v) {
        case 0:
        case 1:
        case 2:
            item = 4;
            lw_be(&q->w, 171, v, 1);
            // A value of 1 is raised to 3 when a protected value goes along: eight masked bytes at
            // data 220-227 and their key at 228. This is why the set request wipes its message
            // after sending.
            if (v == 1 && (c->opt3 & 0x400) && c->clrmode == 1) {
                lw_be(&q->w, 171, 3, 1);
                uint8_t k1 = 0, k2 = 0;
                xorkey_gen(&k1, &k2);
                uint8_t out[8];
                xorstr_enc(out, c->maskfield, 8, k1);
                lw_bytes(&q->w, 220, out, 8);
                lw_be(&q->w, 228, k1, 1);
                usrauth_wipe(out, sizeof out);
            }
            break;
        case 3:
            item = 5;
            orbyte(q, 65, 0x10);
            break;
        case 4:
            item = 5;
            orbyte(q, 67, 0x10);
            break;
        case 5:
            item = 9;
            // The three values are applied in turn and a later one wins. Alone, setval3 turns data
            // 182 to 0; setval1 or setval2 turns it back to 1. Both of these use data 186, so
            // setval1 = 3 with setval2 = 5 sends 5.
            lw_be(&q->w, 182, 1, 1);
            if (c->setval3 != 0) {
                lw_be(&q->w, 182, 0, 1);
                lw_be(&q->w, 188, c->setval3, 1);
            }
            if (c->setval1 != 0) {
                lw_be(&q->w, 186, c->setval1, 1);
                lw_be(&q->w, 182, 1, 1);
            }
            if (c->setval2 != 0) {
                lw_be(&q->w, 182, 1, 1);
                lw_be(&q->w, 186, c->setval2, 1);
                // A first byte of 0xFF marks the four bytes as not given: data 189 is then 0 and
                // data 190-193 are not written.
                if (c->setbytes[0] == 0xFF) {
                    lw_be(&q->w, 189, 0, 1);
                } else {
                    lw_be(&q->w, 189, 1, 1);
                    lw_bytes(&q->w, 190, c->setbytes, 4);
                }
            }
            break;
        case 6:
            item = 9;
            lw_be(&q->w, 182, 2, 1);
            break;
        case 7:
        case 10:
            item = 10;
            lw_be(&q->w, 183, v == 7 ? 1 : 2, 1);
            break;
        case 8:
        case 9:
            item = 15;
            lw_be(&q->w, 204, v == 8 ? 1 : 2, 1);
            break;
        default:
            break;
    }
    return item;
}

// Item and fields of the set request by attribute (no opt2 0x20); -46 for
// the attribute that needs a right the user lacks.
int setbyattr(lcmd_req* q, const lcmd_ctx* c) {
    if (c->opt3 & 0x20000) {
        lw_bytes(&q->w, 132, c->altname, 32);
        return 6;
    }
    if (c->opt1 & 0x40) {
        lw_text(&q->w, 132, c->name, 32);
        return 6;
    }
    if (c->opt2 & 0x10) {
        lw_be(&q->w, 118, c->ownerid, 1);
        return 8;
    }
    if (c->opt2 & 0x80000) return 0;
    if (c->opt2 & 0x04) {
        lw_be(&q->w, 32, c->provw, 2);
        return 11;
    }
    if (c->opt1 & 0x2000) {
        // The attribute is renumbered: 0 is sent as 1, 1 as 2, and any other value as 0.
        lw_be(&q->w, 184, c->attrbyte == 1 ? 2 : c->attrbyte == 0 ? 1 : 0, 1);
        lw_be(&q->w, 185, c->attrbyte2, 1);
        return 12;
    }
    if (c->opt2 & 0x2000000) {
        lw_be(&q->w, 120, 1, 1);
        lw_be(&q->w, 121, c->clpr, 1);
        return 13;
    }
    if (c->opt2 & 0x1000) {
        // A nonzero rserial sends 1 with the identifying bytes and the serial; zero sends 2 with
        // none of them.
        if (c->rserial != 0) {
            lw_be(&q->w, 196, 1, 1);
            lw_be(&q->w, 197, c->idbyte, 1);
            lw_be(&q->w, 198, c->rdkcbyte, 1);
            lw_be(&q->w, 200, static_cast<uint32_t>(c->rserial), 4);
        } else {
            lw_be(&q->w, 196, 2, 1);
        }
        return 14;
    }
    if (c->opt1 & 0x800) {
        lw_be(&q->w, 206, c->fcattr[4] == 1 ? 1 : 0, 1);
        return 16;
    }
    if ((c->opt3 & 0x0C) || (c->opt1 & 0x8000000)) {
        lw_bytes(&q->w, 212, c->attr17, 2);
        return 17;
    }
    if (c->opt3 & 0x8000) {
        if (!attrright(c)) return EX_ENOSUP;
        lw_be(&q->w, 214, c->attr17c, 1);
        return 17;
    }
    return 0;
}

}  // namespace

int lcmd_setcli_ldevprov_set(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_LDEVPROV_SET, res);
    provhead(&q, c);
    int item = 0;
    // hgkind 10 counts only together with opt2 0x40. Without that bit it falls to the next test
    // and is refused like any kind other than 4.
    if (c->hgkind == 10 && (c->opt2 & 0x40)) {
        const uint8_t p = c->pmaction;
        // pmaction 0 to 3 is passed on as it is at data 169. Values 4 and 5 share item 2 and
        // differ at data 122: 4 gives 2 with pmvalue behind it or 1 without, and 5 gives 3.
        // Everything above is item 3.
        if (p <= 3) {
            item = 1;
            lw_be(&q.w, 169, p, 1);
        } else if (p == 4) {
            item = 2;
            if (c->opt2 & 0x80) {
                lw_be(&q.w, 122, 2, 1);
                lw_be(&q.w, 124, c->pmvalue, 4);
            } else {
                lw_be(&q.w, 122, 1, 1);
            }
        } else if (p == 5) {
            item = 2;
            lw_be(&q.w, 122, 3, 1);
        } else {
            item = 3;
        }
    } else if (c->hgkind != 4) {
        return EX_OPTINV;
    } else {
        item = (c->opt2 & 0x20) ? setbypoolb5(&q, c) : setbyattr(&q, c);
        // A negative item is an error code, not an item. It comes only from setbyattr, which
        // writes no masked value, so this return leaves nothing to wipe.
        if (item < 0) return item;
    }
    lw_be(&q.w, 4, static_cast<uint32_t>(item), 1);
    int rc = lcmd_req_send(&q, res, caller);
    usrauth_wipe(&q.m, sizeof q.m);
    return rc;
}
