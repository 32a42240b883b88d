// SCSI inquiry of the host's disks and the array identity it reports, the
// replication signature sector of a command device, and the resolvers of
// command-device names to disks.
//
// A disk is inquired through the pass-through (transport/scsi_passthrough.h):
// SG_IO on its node, or the pass-through name a fixture gives it
// (platform/device_names.h). When the pass-through cannot reach the disk (no
// SG_IO: not a SCSI disk, or a fixture node), the kernel's copies of the
// data serve instead: the disk's "inquiry" and "vpd_pg83" attributes.
#pragma once

#include <cstdint>

#include "platform/inquiry_data.h"

// Inquires one disk: standard data first (page 1: page 0x83 first), then
// page 0x83 when the standard data does not give the identity. The disk is
// path ("\\.\PhysicalDriveN", "/dev/<disk>", or a pass-through name) or,
// when path is null, disk number drive. report: log the reasons and report
// system-call errors. Returns the process's one inqinfo record (cleared once
// the device is open; valid until the next call) for an array volume; null
// when the device answered but is no array volume or the inquiry failed;
// SDEV_NOTCONF when no path was given and the disk cannot be opened or
// reports an LDEV outside 0..65279.
inqinfo* sdev_inq83(int page, int report, int drive, const char* path);
inline inqinfo* const SDEV_NOTCONF = reinterpret_cast<inqinfo*>(-1);

// The kernel's copies that stand in for an inquiry the pass-through cannot
// issue, for disk number n, into data (INQ_DATASIZE bytes): qrystddesc the
// standard data (the disk's "inquiry" attribute), qrydevid page 0x83 (its
// "vpd_pg83" attribute). 1, or 0 when the disk has no usable copy.
int qrystddesc(int n, uint8_t* data);
int qrydevid(int n, uint8_t* data);

// The array serial of a disk carrying the replication signature (sector LBA
// 0xF001): read through the disk's pass-through name when it has one
// (READ(10)), else from its node with pread (O_DIRECT where the file system
// allows it). path: "\\.\PhysicalDriveN", a drive letter "X:", or a node
// path. -1 open failed, -2 positioning failed, -3 read failed or short, -4 no
// signature.
int32_t rdcmdsig(const char* path);

// The serial of a signature sector (512 bytes), or -4 without a signature.
int32_t cmdsig_parse(const uint8_t* sector);

// A command-device name ("\\.\CMD-<serial>-<ldev>-<port>[-<n>]", or any
// beginning of it, compared without case) or a disk name to the name
// "\\.\PhysicalDriveN" of its disk; static text or null. fntophdr inquires the
// disks on every call and tries twice, 10 s apart; cmdtophdr builds its list
// of command devices once per process.
const char* fntophdr(const char* name);
const char* cmdtophdr(const char* name);

// Tests: forgets cmdtophdr's list.
void diskinq_reset();
