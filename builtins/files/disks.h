// Drives and volumes: existence, free space and size, geometry, volume information, current drive.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

// 1 when the drive answers: its NUL device is found, or the lookup fails with "file not found".
int DriveExistsA(const char *drive);
int DriveExistsW(const wchar_t *drive);
// Makes the drive current (its remembered directory); 1, or 0 with 3026 or 1028.
int LogDiskA(BDS *ctx, char letter);
int LogDiskW(BDS *ctx, wchar_t letter);
char GetCurrentDriveA();
wchar_t GetCurrentDriveW();

int DiskExist(BDS *ctx, const char *drive);
// DiskFree (size 0) and DiskSize (size 1): the total over a list of drives and server shares.
int DiskFree(BDS *ctx, resultants *result, const char *list, int32_t size, int32_t format);
int DiskInfo(BDS *ctx, const char *drive, int32_t request);
// The letters of the drive kinds that the request's bits ask for, "X:" each, joined by the file-list
// delimiter: 1 removable, 2 fixed, 4 remote, 8 CD-ROM, 16 RAM disk, 32 letters of remembered
// network connections without a drive, 64 removable, fixed and CD-ROM drives on the USB bus;
// request 0 the letters from C on that are free. Integer 0 with 1470 when the USB test fails.
int DiskScan(BDS *ctx, resultants *result, int32_t request);
// Sets the flag of each letter that a remembered network connection uses.
void GetNetworkDriveLetters(BDS *ctx, uint8_t flags[26]);
// 1 with *usb set to whether the drive's device is on the USB bus, or 0 with 1470.
int IsStorageDeviceBusTypeUSB(BDS *ctx, const char *drive, int *usb);
int DiskVolInfo(BDS *ctx, resultants *result, const char *root, int32_t request);
// Only the first character counts; an empty text is 3026.
int LogDisk(BDS *ctx, const char *drive);
