// The names of the devices on the main group list while the file's sections
// are read: every TULVM_DEV and TULVM_LDEV line asks whether its device name
// is taken, and walking every group's devices for each line made reading a
// large file grow with the square of its devices. The index answers from a
// hash of the names instead.
//
// It holds only while the section pass runs (devnames_open before it,
// devnames_close after): in that pass devices reach the main list through
// the section parsers alone, which add each name they link, and none leaves
// it. Outside that window, or when the index could not get its memory, the
// questions go to the lists themselves (tulvmcfg_finddev_main), so the
// answers are always those of the lists.
//
// Not thread-safe: used by the reader in the instance's start-up thread.
#pragma once

// Builds the index from the devices now on the main list. 0, or -1 when it
// could not get its memory (the questions then go to the lists).
int devnames_open();

// Drops the index; later questions go to the lists.
void devnames_close();

// True when a device of that name is on the main list.
bool devnames_taken(const char* name);

// Records that a device of that name was just linked to a group of the main
// list. name must stay valid until devnames_close (the device's own name
// field: linked devices live for the process).
void devnames_add(const char* name);
