// Virtual storage machines in the unit table: the searches by which the
// request path finds a physical unit for a virtual one, the records of the
// virtual units, and the virtual unit map from unit ids to unit indexes.
//
// A physical unit's record heads the list of the virtual storage machines its
// array reported (physical links); a unit whose serial is a virtual serial
// heads the list of the entries that carry that serial (virtual links). See
// vdkc_ent in model/unit_table.h. Entries live until cmdunit_reset.
//
// Reading the machines from the arrays sends requests and lives above the
// transport (config/virtual_storage_read.h); everything here only walks and
// changes the table.
#pragma once

#include <cstdint>

#include "model/unit_table.h"

// Index of the physical unit with that serial (index order), -1 when none.
int serial_to_unitix(int32_t serial);
// Index of the physical unit whose physical list holds the virtual serial
// (units in index order), -1 when none.
int vdkc_findunit(int32_t vserial);
// vdkc_findunit of the serial of unit id uid.
int vdkc_findunit_uid(int uid);

// The next candidate of unit ix for virtual LDEV vldev and virtual port vport
// (-1: not given). An entry of ix's virtual list matches when its virtual
// serial is ix's serial and, with an LDEV or a port given, one of its VLUN
// items has that virtual LDEV and port byte. First pass: from the entry after
// *cur (the list's first when *cur is null) to the end, passing over entries
// marked tried. Second pass: from the entry after start (the first when start
// is null) around the list up to start, marks not looked at. The match
// becomes *cur and its physical unit the answer; none: *cur null, -1. The
// second pass can answer an entry already tried: a caller that must try each
// candidate once keeps its own record of them.
int vdkc_select(int ix, int32_t vldev, int32_t vport, vdkc_ent** cur, vdkc_ent* start);
void vdkc_mark(vdkc_ent* ent);
void vdkc_unmark(vdkc_ent* ent);
int vdkc_ismarked(const vdkc_ent* ent);
// Clears the tried mark of every entry on unit ix's virtual list.
void vdkc_unmarkall(int ix);

// A new entry for virtual serial vserial on physical unit physix: appended to
// its physical list, counted in its virtual storage count, tried mark clear,
// no VLUN items. Null when memory is short or physix is no physical unit.
vdkc_ent* vdkc_add(int physix, int32_t vserial, int32_t maxldev);
// Links ent onto the virtual list of unit ix (at its end).
void vdkc_linkvirt(int ix, vdkc_ent* ent);
// 1 when physical unit physix's list holds vserial, else 0.
int vdkc_hasserial(int physix, int32_t vserial);

// Appends vserial to list[0 .. *count) unless a configured unit carries it
// as its serial or the list holds it; cap bounds the list. 1 added, 0 not,
// -1 the list is full.
int vser_addnew(int32_t* list, int32_t vserial, int* count, int cap);
// Resets unit ix to a virtual unit's fresh state: handle closed, no open
// entry, both virtual storage lists empty, count 0.
void cmdunit_resetvirt(int ix);

// Builds the virtual unit map from the units' vseqnums. 0 (also when no unit
// defines one), or -1 after its message: a mixture of units with and without
// a vseqnum, a TULVM_VCMD map already present, no memory, a repeated vseqnum.
int vunit_fromvseqnum();
// Gives every map entry the index of the (last) unit whose serial is the
// entry's serial. 0, or -1 after "Not Found Seqnum(#%d) from all defined
// CMDDEV(s).\n" for an entry that matched no unit.
int vunit_resolve();
