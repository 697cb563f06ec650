/*
 * Queries drives and volumes through Win32 at each call and caches nothing. The narrow and wide
 * entry points share the templates DriveExists and LogDiskT. Most drive queries go through
 * OnlineRoot, which first asks for the drive type and then probes the root, so a drive without a
 * readable medium is turned away before its sizes are read. The LogDisk calls alter the process's
 * current directory. Errors are left in the context's ErrorNumber, with 0 as the usual return.
 */
#include "builtins/files/disks.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/error_report.h"
#include "engine/number_text.h"
#include <cstdio>
#include <cstring>
#include <winioctl.h>
#include <cwchar>
#include <string>

namespace {

// The item limit includes the final null, so an item holds at most 279 bytes. A share name is cut
// to 259.
constexpr size_t ITEM_LIMIT = 280, SHARE_LIMIT = 259;

int SetInt(resultants *result, int32_t value) {
  result->i = value;
  result->type = TF_INT;
  return 1;
}

// Clearing bit 5 turns 'c' (0x63) into 'C' (0x43). Other characters change too, so a caller that
// needs a letter must test the result.
char UpperLetter(char c) { return char(c & 0xDF); }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

template <class Ch>
int DriveExists(Ch letter) {
  // Keeps Windows from showing a message box when a drive has no medium; the old mode is restored
  // below.
  const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
  int online;
  if constexpr (sizeof(Ch) == 1) {
    char name[8] = {letter, ':', '\\', 'N', 'U', 'L', 0};
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(name, &fd);
    // "File not found" also counts as online, because the root had to be read to find that out.
    // The code is taken before another call can replace it.
    online = h != INVALID_HANDLE_VALUE || GetLastError() == ERROR_FILE_NOT_FOUND;
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  } else {
    wchar_t name[8] = {letter, L':', L'\\', L'N', L'U', L'L', 0};
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(name, &fd);
    online = h != INVALID_HANDLE_VALUE || GetLastError() == ERROR_FILE_NOT_FOUND;
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
  SetErrorMode(old);
  return online;
}

template <class Ch>
int LogDiskT(BDS *ctx, Ch letter) {
  const Ch upper = Ch(letter & 0xDF);
  if (upper < 'A' || upper > 'Z') return ctx->ErrorNumber = ERR_ILLEGAL_DRIVE, 0;
  if (!DriveExists(upper)) return ctx->ErrorNumber = ERR_DRIVE_NOT_ONLINE, 0;
  BOOL done;
  if constexpr (sizeof(Ch) == 1) {
    // Without a backslash the name means the drive's remembered directory, not its root.
    const char drive[3] = {upper, ':', 0};
    done = SetCurrentDirectoryA(drive);
  } else {
    const wchar_t drive[3] = {upper, L':', 0};
    done = SetCurrentDirectoryW(drive);
  }
  if (done) return 1;
  LogApiError(ctx, GetLastError(), "SetCurrentDirectory", 1);
  ctx->ErrorNumber = ERR_DRIVE_NOT_ONLINE;
  return 0;
}

// The buffer must hold four characters, the final null included.
void RootOf(char letter, char *root) {
  strcpy(root, "A:\\");
  root[0] = UpperLetter(letter);
}

// The root of a drive that DiskExist accepts and that is online; false otherwise.
bool OnlineRoot(BDS *ctx, const char *drive, char *root) {
  // DiskExist goes first because it refuses null and malformed names, and may set the error number
  // in doing so.
  if (!DiskExist(ctx, drive) || !DriveExistsA(drive)) return false;
  RootOf(drive[0], root);
  return true;
}

// Adds one drive's free or total bytes; a drive that cannot be read adds nothing.
void DriveFreeSpace(BDS *ctx, const char *item, double *total, uint64_t *total64, int32_t size, int32_t format) {
  // Room for 259 characters, an added backslash and the final null.
  char root[SHARE_LIMIT + 2];
  if (item[0] == '\\') {
    lstrcpynA(root, item, SHARE_LIMIT + 1);
    const size_t n = strlen(root);
    if (n && root[n - 1] != '\\') strcat(root, "\\");
  } else if (!OnlineRoot(ctx, item, root)) {
    return;
  }
  DWORD sectors, bytes, freeClusters, clusters;
  if (!GetDiskFreeSpaceA(root, &sectors, &bytes, &freeClusters, &clusters)) return;
  // A nonzero size asks for the total capacity instead of the free space.
  const DWORD count = size ? clusters : freeClusters;
  // The count is widened before multiplying: 2,000,000 clusters of 8 sectors with 512 bytes are
  // 8,192,000,000 bytes, too many for 32 bits.
  if (format == 1) *total64 += uint64_t(count) * bytes * sectors;
  else *total += double(count) * bytes * sectors;
}

}  // namespace

int DriveExistsA(const char *drive) { return drive && drive[0] && DriveExists(UpperLetter(drive[0])); }
int DriveExistsW(const wchar_t *drive) { return drive && drive[0] && DriveExists(wchar_t(drive[0] & 0xDF)); }
int LogDiskA(BDS *ctx, char letter) { return LogDiskT(ctx, letter); }
int LogDiskW(BDS *ctx, wchar_t letter) { return LogDiskT(ctx, letter); }

char GetCurrentDriveA() {
  // The buffer starts zeroed, so a call that writes nothing gives 0. For a network directory the
  // answer is a backslash, not a letter.
  char dir[261] = {};
  GetCurrentDirectoryA(sizeof dir, dir);
  return dir[0];
}

wchar_t GetCurrentDriveW() {
  wchar_t dir[261] = {};
  GetCurrentDirectoryW(261, dir);
  return dir[0];
}

int DiskExist(BDS *ctx, const char *drive) {
  // "C", "C:" and "C:\x" are accepted, "CD" is not. Anything after the colon is ignored.
  if (!drive || !drive[0] || (drive[1] && drive[1] != ':')) return ctx->ErrorNumber = ERR_DISKEXIST_ARGUMENT, 0;
  char root[4];
  RootOf(drive[0], root);
  const UINT type = GetDriveTypeA(root);
  // The type says nothing about a medium, so an empty CD drive exists here while DriveExistsA may
  // find it offline.
  return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

int DiskFree(BDS *ctx, resultants *result, const char *list, int32_t size, int32_t format) {
  double total = 0.0;
  uint64_t total64 = 0;
  const char delimiter = ctx->ListDelimiterA;
  auto separator = [&](char c) { return c == delimiter || c == '\t' || c == '|'; };
  for (const char *p = list ? list : ""; *p;) {
    while (*p && separator(*p)) ++p;
    std::string item;
    while (*p && !separator(*p)) {
      // Both bytes of a double-byte character are taken together, because the second can have the
      // value of '|'. The test of p[1] keeps a lone lead byte at the end from pulling in the final
      // null.
      const int lead = IsDBCSLeadByteEx(ctx->CodePage ? ctx->CodePage : CP_ACP, BYTE(*p)) && p[1];
      if (item.size() + 1 + lead >= ITEM_LIMIT) break;
      item.append(p, size_t(1 + lead));
      p += 1 + lead;
    }
    while (*p && !separator(*p)) ++p;   // the rest of an item too long
    // Totals run over the whole list, so a drive named twice counts twice.
    if (!item.empty()) DriveFreeSpace(ctx, item.c_str(), &total, &total64, size, format);
  }
  if (format == 1) {
    // The largest 64-bit number has 20 digits, which fits with its final null.
    char text[24];
    UInt64ToDecimal(total64, text, sizeof text);
    return SetResultText<char>(ctx, result, text);
  }
  result->f = total;
  result->type = TF_FLOAT;
  ConvertToInteger(ctx, result, 1);
  return 1;
}

int DiskInfo(BDS *ctx, const char *drive, int32_t request) {
  char root[4];
  const uint16_t pending = ctx->ErrorNumber;
  if (!OnlineRoot(ctx, drive, root)) return ctx->ErrorNumber = ERR_DISKINFO_DRIVE, 0;
  // A passed check puts back the error number found on entry.
  ctx->ErrorNumber = pending;
  DWORD values[4];
  if (!GetDiskFreeSpaceA(root, &values[0], &values[1], &values[2], &values[3]))
    return ctx->ErrorNumber = ERR_DISKINFO_FAILED, 0;
  // Requests 1 to 4 select sectors per cluster, bytes per sector, free clusters and total
  // clusters. The drive is checked first, so its error comes before that of a bad request.
  if (request < 1 || request > 4) return ctx->ErrorNumber = ERR_DISKINFO_REQUEST, 0;
  return int(values[request - 1]);
}

void GetNetworkDriveLetters(BDS *, uint8_t flags[26]) {
  // The network library is optional: without it no letter is taken.
  HMODULE mpr = LoadLibraryA("mpr.dll");
  if (!mpr) return;
  using OpenFn = DWORD(WINAPI *)(DWORD, DWORD, DWORD, LPNETRESOURCEA, LPHANDLE);
  using EnumFn = DWORD(WINAPI *)(HANDLE, LPDWORD, LPVOID, LPDWORD);
  using CloseFn = DWORD(WINAPI *)(HANDLE);
  auto open = reinterpret_cast<OpenFn>(reinterpret_cast<void *>(GetProcAddress(mpr, "WNetOpenEnumA")));
  auto next = reinterpret_cast<EnumFn>(reinterpret_cast<void *>(GetProcAddress(mpr, "WNetEnumResourceA")));
  auto close = reinterpret_cast<CloseFn>(reinterpret_cast<void *>(GetProcAddress(mpr, "WNetCloseEnum")));
  HANDLE e = nullptr;
  // Remembered connections include those not connected at the moment, so their letters count as
  // taken.
  if (open && next && close && open(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, nullptr, &e) ==
                                   NO_ERROR) {
    alignas(NETRESOURCEA) char block[1281];
    for (;;) {
      // A count of -1 asks for as many entries as fit. Both values are overwritten by the call and
      // must be set again each time.
      DWORD count = DWORD(-1), size = sizeof block;
      if (next(e, &count, block, &size) != NO_ERROR) break;
      const auto *r = reinterpret_cast<const NETRESOURCEA *>(block);
      for (DWORD k = 0; k < count; ++k) {
        // A connection without a local device has no name here.
        if (!r[k].lpLocalName) continue;
        const char letter = UpperLetter(r[k].lpLocalName[0]);
        if (IsLetter(letter)) flags[letter - 'A'] = 1;
      }
    }
    close(e);
  }
  FreeLibrary(mpr);
}

// The drive text must not be null or empty. Returns 0 only if the volume cannot be opened for a
// reason other than denied access; a refused or failed query counts as not USB.
int IsStorageDeviceBusTypeUSB(BDS *ctx, const char *drive, int *usb) {
  *usb = 0;
  char volume[8];
  snprintf(volume, sizeof volume, "\\\\.\\%c:", drive[0]);
  // Access 0 is enough for a property query and needs no right to read the volume.
  HANDLE h = CreateFileA(volume, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED) return 1;
    if (code) LogApiError(ctx, code, "IsStorageDeviceBusTypeUSB", 1);
    ctx->ErrorNumber = ERR_DISKINFO_FAILED;
    return 0;
  }
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  alignas(STORAGE_DEVICE_DESCRIPTOR) char answer[40] = {};
  DWORD got = 0;
  if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, 12, answer, sizeof answer, &got, nullptr))
    *usb = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR *>(answer)->BusType == BusTypeUsb;
  CloseHandle(h);
  return 1;
}

// The request is a set of bits by drive type, with 64 adding USB drives; 0 asks for free letters
// instead. With 66, fixed drives are listed by their type and removable ones only if they are on
// USB.
int DiskScan(BDS *ctx, resultants *result, int32_t request) {
  uint8_t network[26] = {};
  GetNetworkDriveLetters(ctx, network);
  std::string list;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char root[4];
    RootOf(letter, root);
    const UINT type = GetDriveTypeA(root);
    bool listed = false, usbCandidate = false;
    auto byBit = [&](int32_t bit) {
      listed = request & bit;
      // Only a drive its own bit did not list is worth the device query.
      usbCandidate = !listed;
    };
    switch (type) {
      case DRIVE_REMOVABLE: byBit(1); break;
      case DRIVE_FIXED: byBit(2); break;
      case DRIVE_CDROM: byBit(8); break;
      case DRIVE_REMOTE: listed = request & 4; break;
      case DRIVE_RAMDISK: listed = request & 16; break;
      case DRIVE_UNKNOWN:
      case DRIVE_NO_ROOT_DIR:
        // A and B are never reported among the letters without a drive.
        if (letter >= 'C') {
          if (request == 0) listed = !network[letter - 'A'];
          else if (request & 32) listed = network[letter - 'A'];
        }
        break;
      default: break;
    }
    if (!listed && usbCandidate && (request & 64)) {
      int usb = 0;
      // One failed query ends the scan with the integer 0 instead of a partial list.
      if (!IsStorageDeviceBusTypeUSB(ctx, root, &usb)) return SetInt(result, 0);
      listed = usb;
    }
    if (!listed) continue;
    list += letter;
    list += ':';
    list += ctx->ListDelimiterA;
  }
  if (!list.empty()) list.pop_back();
  return SetResultText<char>(ctx, result, list.c_str());
}

int DiskVolInfo(BDS *ctx, resultants *result, const char *root, int32_t request) {
  char *path = ctx->WorkText1;
  // The context's shared text buffers are used here, so their earlier contents are lost.
  lstrcpynA(path, root ? root : "", SCRATCH_TEXT);
  const size_t n = strlen(path);
  if (n) {
    if (path[n - 1] == '\\') {
      if (IsLetter(UpperLetter(path[0])) && !DriveExistsA(path)) return ctx->ErrorNumber = ERR_VOLINFO_ROOT, 0;
    } else if (n + 1 < SCRATCH_TEXT) {
      // GetVolumeInformationA expects the root with a closing backslash.
      strcat(path, "\\");
    }
  }
  char *label = ctx->WorkText2, *system = ctx->DetailText;
  DWORD serial = 0, component = 0, flags = 0;
  // An empty root is passed as null, which means the root of the current directory.
  if (!GetVolumeInformationA(n ? path : nullptr, label, SCRATCH_TEXT, &serial, &component, &flags, system,
                             SCRATCH_TEXT)) {
    const DWORD code = GetLastError();
    LogApiError(ctx, code, "GetVolumeInformation", 1);
    ctx->ErrorNumber = code == ERROR_INVALID_DATA || code == ERROR_BAD_NETPATH || code == ERROR_BAD_PATHNAME
                           ? ERR_VOLINFO_ROOT
                           : ERR_VOLINFO_FAILED;
    return 0;
  }
  // Indexed by request minus 6: request 6 reads flag bit 1, request 7 bit 0 and request 11 bit 15.
  static const int bits[] = {1, 0, 2, 3, 4, 15};
  char text[16];
  switch (request) {
    case 1: return SetResultText<char>(ctx, result, label);
    case 2: return SetResultText<char>(ctx, result, system);
    case 3:
      // Serial 0x1234ABCD is shown as "1234-ABCD".
      snprintf(text, sizeof text, "%04lX-%04lX", (unsigned long)(serial >> 16), (unsigned long)(serial & 0xFFFF));
      return SetResultText<char>(ctx, result, text);
    // As a signed number, a serial above 0x7FFFFFFF comes out negative.
    case 4: return SetInt(result, int32_t(serial));
    case 5: return SetInt(result, int32_t(component));
    default:
      if (request >= 6 && request <= 11) return SetInt(result, int32_t((flags >> bits[request - 6]) & 1));
      ctx->ErrorNumber = ERR_VOLINFO_REQUEST;
      return 0;
  }
}

// A null drive becomes letter 0, which LogDiskT refuses as an illegal drive.
int LogDisk(BDS *ctx, const char *drive) { return LogDiskA(ctx, drive ? drive[0] : 0); }
