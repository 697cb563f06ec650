// Icons in ICO files and in NE and PE executables. Images are copied as stored, never decoded.
#include "builtins/system/icons.h"
#include "engine/error_numbers.h"
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>
#include "builtins/data/arrays.h"
#include "builtins/files/locate.h"
#include "builtins/system/exe_headers.h"

namespace {

constexpr uint16_t RESOURCE_ICON = 3, RESOURCE_GROUP_ICON = 14;
constexpr uint16_t NE_ICON_TYPE = 0x8003;
constexpr uint32_t ICO_HEADER = 6, ICO_ENTRY = 16, GROUP_ENTRY = 14;
constexpr uint32_t GROUP_MIN_BYTES = ICO_HEADER + GROUP_ENTRY;   // a group with one image
constexpr uint32_t PE_HEADERS_MIN = 264;   // signature, file header and a 64-bit optional header
constexpr uint32_t MAX_SET_IMAGES = 20;

struct ScopedHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~ScopedHandle() { Close(); }
  void Close() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  bool Valid() const { return h != INVALID_HANDLE_VALUE; }
};

// Inspection shares the file with everyone: a running or read-only program can still be read.
HANDLE OpenForReading(const char *path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A read-only view of a whole file; an empty file is a view of no bytes.
class FileView {
 public:
  ~FileView() { Close(); }
  // 0, ERR_MAPPING or ERR_VIEW.
  uint16_t Map(HANDLE file) {
    Close();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return ERR_MAPPING;
    if (!size.QuadPart) return 0;
    mapping_ = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping_) return ERR_MAPPING;
    base_ = static_cast<const uint8_t *>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
    if (!base_) return ERR_VIEW;
    size_ = uint64_t(size.QuadPart);
    return 0;
  }
  void Close() {
    if (base_) UnmapViewOfFile(base_);
    if (mapping_) CloseHandle(mapping_);
    base_ = nullptr, mapping_ = nullptr, size_ = 0;
  }
  bool Has(uint64_t offset, uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
  const uint8_t *At(uint64_t offset) const { return base_ + offset; }
  uint16_t U16(uint64_t offset) const { return ReadU16(base_ + offset); }
  uint32_t U32(uint64_t offset) const { return ReadU32(base_ + offset); }

 private:
  HANDLE mapping_ = nullptr;
  const uint8_t *base_ = nullptr;
  uint64_t size_ = 0;
};

enum class ExeKind { Other, Ne, Pe };

// The executable test: 0 with the kind and the new header's offset, or 1309 for a file without an
// MZ header that points on.
uint16_t ExeTypeTest(const FileView &v, ExeKind *kind, uint32_t *newHeader) {
  if (!v.Has(0, MZ_HEADER_BYTES) || v.At(0)[0] != 'M' || v.At(0)[1] != 'Z') return ERR_EXE_UNRECOGNISED;
  const uint32_t at = v.U32(MZ_NEW_HEADER_AT);
  if (!at) return ERR_EXE_UNRECOGNISED;
  *newHeader = at;
  *kind = ExeKind::Other;
  if (v.Has(at, 2) && v.At(at)[0] == 'N' && v.At(at)[1] == 'E') *kind = ExeKind::Ne;
  else if (v.Has(at, PE_HEADERS_MIN) && !memcmp(v.At(at), "PE\0\0", 4)) *kind = ExeKind::Pe;
  return 0;
}

// Where a resource's bytes lie in the file.
struct ResourceData {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint16_t language = 0;
};

// A name-level entry: an integer id, or a name (UTF-16 units in the file).
struct ResourceName {
  bool named = false;
  uint16_t id = 0;
  std::wstring name;
};

// The resource directory of a PE file, walked in stored order (named entries before id entries),
// which is the order the system enumerates resources in.
class PeResources {
 public:
  // 0, 1311 without a resource directory, 1313 when the headers do not hold together.
  uint16_t Open(const FileView &v, uint32_t peHeader) {
    v_ = &v;
    const uint64_t fileHeader = uint64_t(peHeader) + 4, optional = fileHeader + 20;
    sectionCount_ = v.U16(fileHeader + 2);
    sections_ = optional + v.U16(fileHeader + 16);
    if (!v.Has(sections_, uint64_t(sectionCount_) * 40)) return ERR_EXE_INVALID;
    const uint16_t magic = v.U16(optional);
    if (magic != 0x10B && magic != 0x20B) return ERR_EXE_INVALID;
    const uint64_t counted = optional + (magic == 0x20B ? 108 : 92);
    const uint64_t directories = counted + 4;
    if (v.U32(counted) <= 2 || !v.Has(directories, 3 * 8)) return ERR_NO_RESOURCES;
    const uint32_t rva = v.U32(directories + 16), size = v.U32(directories + 20);
    if (!rva || !size) return ERR_NO_RESOURCES;
    if (!RvaToOffset(rva, 16, &root_)) return ERR_EXE_INVALID;
    return 0;
  }

  // The subdirectory (relative to the root) of the entry with this id in a directory.
  bool SubdirectoryById(uint32_t dir, uint16_t id, uint32_t *sub) const {
    uint32_t count;
    if (!Directory(dir, &count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t e = root_ + dir + 16 + 8 * k;
      const uint32_t name = v_->U32(e), target = v_->U32(e + 4);
      if (!(name & 0x80000000u) && (name & 0xFFFF) == id) {
        if (!(target & 0x80000000u)) return false;
        *sub = target & 0x7FFFFFFFu;
        return true;
      }
    }
    return false;
  }
  // The entries of a type's directory: their names and the data of each one's first language
  // (a data entry the file cannot hold leaves size 0).
  bool TypeEntries(uint16_t type, std::vector<ResourceName> *names, std::vector<ResourceData> *data) const {
    uint32_t dir, count;
    if (!SubdirectoryById(0, type, &dir) || !Directory(dir, &count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t e = root_ + dir + 16 + 8 * k;
      const uint32_t name = v_->U32(e), target = v_->U32(e + 4);
      ResourceName n;
      if (name & 0x80000000u) {
        n.named = true;
        const uint64_t at = root_ + (name & 0x7FFFFFFFu);
        if (v_->Has(at, 2) && v_->Has(at + 2, uint64_t(v_->U16(at)) * 2))
          for (uint16_t c = 0, length = v_->U16(at); c < length; ++c) n.name += wchar_t(v_->U16(at + 2 + 2 * c));
      } else {
        n.id = uint16_t(name);
      }
      ResourceData d;
      FirstLanguage(target, &d);
      names->push_back(n);
      data->push_back(d);
    }
    return true;
  }
  // The data of the resource of this type with this integer id (its first language).
  bool FindById(uint16_t type, uint16_t id, ResourceData *data) const {
    uint32_t dir, count;
    if (!SubdirectoryById(0, type, &dir) || !Directory(dir, &count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t e = root_ + dir + 16 + 8 * k;
      const uint32_t name = v_->U32(e);
      if (!(name & 0x80000000u) && (name & 0xFFFF) == id) return FirstLanguage(v_->U32(e + 4), data);
    }
    return false;
  }

 private:
  // A directory's header and entries lie in the file; its entry count.
  bool Directory(uint32_t dir, uint32_t *count) const {
    const uint64_t at = root_ + dir;
    if (!v_->Has(at, 16)) return false;
    *count = uint32_t(v_->U16(at + 12)) + v_->U16(at + 14);
    return v_->Has(at + 16, uint64_t(*count) * 8);
  }
  // A name-level target: the language directory's first entry, which holds the data entry.
  bool FirstLanguage(uint32_t target, ResourceData *data) const {
    uint16_t language = 0;
    if (target & 0x80000000u) {
      uint32_t dir = target & 0x7FFFFFFFu, count;
      if (!Directory(dir, &count) || !count) return false;
      language = uint16_t(v_->U32(root_ + dir + 16));
      target = v_->U32(root_ + dir + 20);
      if (target & 0x80000000u) return false;
    }
    const uint64_t entry = root_ + target;
    if (!v_->Has(entry, 16)) return false;
    const uint32_t rva = v_->U32(entry), size = v_->U32(entry + 4);
    if (!RvaToOffset(rva, size, &data->offset)) return false;
    data->size = size;
    data->language = language;
    return true;
  }
  // The file offset of size bytes at the RVA, when a section's raw data holds them all.
  bool RvaToOffset(uint32_t rva, uint32_t size, uint64_t *offset) const {
    for (uint32_t s = 0; s < sectionCount_; ++s) {
      const uint64_t h = sections_ + 40 * s;
      const uint32_t va = v_->U32(h + 12), virtualSize = v_->U32(h + 8), rawSize = v_->U32(h + 16),
                     raw = v_->U32(h + 20);
      const uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
      if (rva < va || rva - va >= span) continue;
      const uint64_t into = rva - va;
      if (into + size > rawSize || !v_->Has(uint64_t(raw) + into, size)) return false;
      *offset = raw + into;
      return true;
    }
    return false;
  }

  const FileView *v_ = nullptr;
  uint64_t sections_ = 0, root_ = 0;
  uint32_t sectionCount_ = 0;
};

// An icon-group resource: the ICO header and one 14-byte entry per image, the image's id last.
struct IconGroup {
  const uint8_t *bytes = nullptr;
  uint32_t size = 0;
  uint16_t count = 0;
  const uint8_t *Entry(uint32_t k) const { return bytes + ICO_HEADER + GROUP_ENTRY * k; }
  uint16_t ImageId(uint32_t k) const { return ReadU16(Entry(k) + 12); }
};

bool ReadGroup(const FileView &v, const ResourceData &d, IconGroup *group) {
  if (d.size < GROUP_MIN_BYTES || !v.Has(d.offset, d.size)) return false;
  group->bytes = v.At(d.offset);
  group->size = d.size;
  group->count = ReadU16(group->bytes + 4);
  return ICO_HEADER + uint64_t(GROUP_ENTRY) * group->count <= d.size;
}

// The icon groups of a PE file in enumeration order; false when the file has none to enumerate.
struct GroupList {
  std::vector<ResourceName> names;
  std::vector<ResourceData> data;
};
bool ListGroups(const PeResources &r, GroupList *list) {
  return r.TypeEntries(RESOURCE_GROUP_ICON, &list->names, &list->data) && !list->data.empty();
}

// An executable opened, mapped and tested, for inspection.
struct OpenedExe {
  ScopedHandle file;
  FileView view;
  ExeKind kind = ExeKind::Other;
  uint32_t newHeader = 0;
};
// 0, 1308 (cannot be opened or mapped) or 1309.
uint16_t OpenExeForReading(const char *path, OpenedExe *exe) {
  exe->file.h = OpenForReading(path);
  if (!exe->file.Valid() || exe->view.Map(exe->file.h)) return ERR_EXE_OPEN;
  return ExeTypeTest(exe->view, &exe->kind, &exe->newHeader);
}

// The width or height byte of an icon entry: 0 stands for 256.
int32_t IconDimension(uint8_t stored) { return stored ? stored : 256; }

void SetElementInt(StoredValue &e, int32_t n) {
  e.type = TF_INT;
  e.i = n;
}
bool SetElementTexts(BDS *ctx, StoredValue *row) {
  static const char *const heads[] = {"WIDTH", "HEIGHT", "COLOR DEPTH"};
  for (int c = 0; c < 3; ++c)
    if (!SetValueText(ctx, &row[c + 1], heads[c])) {
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return false;
    }
  return true;
}

// An ICO file's header and entries lie in the view; the image count, or -1.
int32_t IcoImageCount(const FileView &v) {
  if (!v.Has(0, ICO_HEADER) || v.U16(0) != 0 || v.U16(2) != 1) return -1;
  const uint16_t count = v.U16(4);
  return v.Has(ICO_HEADER, uint64_t(ICO_ENTRY) * count) ? count : -1;
}

// The colour depth of an ICO entry: its bit count, else that of the image's own bitmap header.
int32_t IcoColourDepth(const FileView &v, uint64_t entry) {
  if (uint16_t bits = v.U16(entry + 6)) return bits;
  const uint32_t image = v.U32(entry + 12);
  if (v.Has(image, 40) && v.U32(image) == 40) return v.U16(image + 14);
  return 0;
}

void IcoFileInfo(BDS *ctx, resultants *result, const char *file) {
  ScopedHandle h;
  FileView v;
  int32_t count = 0;
  h.h = OpenForReading(file);
  if (h.Valid() && !v.Map(h.h)) count = IcoImageCount(v);
  if (count < 0) count = 0;
  if (CreateMyArray(ctx, result, uint32_t(count) + 1, 4, 0, 0, 0, 0, 2) < 0) return;
  StoredValue *cells = CellArray(result)->elements;
  SetElementInt(cells[0], count);
  if (!SetElementTexts(ctx, cells)) return;
  for (int32_t i = 1; i <= count; ++i) {
    StoredValue *row = cells + 4 * i;
    const uint64_t e = ICO_HEADER + uint64_t(ICO_ENTRY) * (i - 1);
    SetElementInt(row[0], i);
    SetElementInt(row[1], IconDimension(v.At(e)[0]));
    SetElementInt(row[2], IconDimension(v.At(e)[1]));
    SetElementInt(row[3], IcoColourDepth(v, e));
  }
}

void ModuleInfo(BDS *ctx, resultants *result, const char *file) {
  char path[LOCATE_RESULT_AREA + 20];
  OpenedExe exe;
  PeResources resources;
  GroupList groups;
  std::vector<IconGroup> read;
  uint16_t widest = 0;
  // What cannot be read as a PE file with icon groups answers a count of 0, and no error.
  if (LocateFileA(ctx, path, file, sizeof path, 0) && !OpenExeForReading(path, &exe) && exe.kind == ExeKind::Pe &&
      !resources.Open(exe.view, exe.newHeader) && ListGroups(resources, &groups)) {
    for (const ResourceData &d : groups.data) {
      IconGroup g;
      if (!ReadGroup(exe.view, d, &g)) {
        ctx->ErrorNumber = ERR_GROUP_ACCESS;
        return;
      }
      if (g.count > widest) widest = g.count;
      read.push_back(g);
    }
  }
  ctx->ErrorNumber = 0;
  const uint32_t planes = uint32_t(read.size()) + 1, rows = uint32_t(widest) + 1;
  if (CreateMyArray(ctx, result, planes, rows, 4, 0, 0, 0, 3) < 0) return;
  StoredValue *cells = CellArray(result)->elements;
  SetElementInt(cells[0], int32_t(read.size()));
  for (uint32_t g = 1; g < planes; ++g) {
    const IconGroup &group = read[g - 1];
    StoredValue *plane = cells + uint64_t(g) * rows * 4;
    SetElementInt(plane[0], group.count);
    if (!SetElementTexts(ctx, plane)) return;
    for (uint32_t i = 1; i <= group.count; ++i) {
      const uint8_t *e = group.Entry(i - 1);
      StoredValue *row = plane + 4 * i;
      SetElementInt(row[0], int32_t(i));
      SetElementInt(row[1], IconDimension(e[0]));
      SetElementInt(row[2], IconDimension(e[1]));
      SetElementInt(row[3], ReadU16(e + 6));
    }
  }
}

bool WriteAll(HANDLE file, const void *bytes, uint32_t size) {
  DWORD wrote = 0;
  return WriteFile(file, bytes, size, &wrote, nullptr) && wrote == size;
}

// An ICO file's images as IconReplace uses them: at most the first 20, each with its dimensions
// (height x 256 + width, as stored) and a mark once it was written.
struct IconImageSet {
  struct Image {
    uint32_t dimensions;
    uint32_t size;
    const uint8_t *bytes;
    bool written;
  };
  Image images[MAX_SET_IMAGES];
  uint32_t count = 0;
  uint32_t replaced = 0;   // images of the executable written over
};

uint16_t ReadImageSet(const FileView &v, IconImageSet *set) {
  const int32_t count = IcoImageCount(v);
  if (count < 0) return ERR_ICO_INVALID;
  set->count = uint32_t(count) < MAX_SET_IMAGES ? uint32_t(count) : MAX_SET_IMAGES;
  for (uint32_t k = 0; k < set->count; ++k) {
    const uint64_t e = ICO_HEADER + uint64_t(ICO_ENTRY) * k;
    const uint32_t size = v.U32(e + 8), at = v.U32(e + 12);
    if (!v.Has(at, size)) return ERR_ICO_INVALID;
    set->images[k] = {uint32_t(v.At(e)[1]) * 256 + v.At(e)[0], size, v.At(at), false};
  }
  return 0;
}

// One image of the executable to be replaced: where it lies, and its dimensions when known.
struct TargetImage {
  uint64_t offset;
  uint32_t size;
  bool hasDimensions;
  uint32_t dimensions;
};

// The first image of the set that fits the old one, or null.
IconImageSet::Image *MatchingImage(IconImageSet &set, const TargetImage &t, uint32_t size) {
  for (uint32_t k = 0; k < set.count; ++k) {
    IconImageSet::Image &image = set.images[k];
    if (image.size == size && (!t.hasDimensions || image.dimensions == t.dimensions)) return &image;
  }
  return nullptr;
}

// Writes the matching image over the old one and counts it; no match leaves it alone. 0 or 1313.
uint16_t ReplaceImage(HANDLE exe, IconImageSet &set, const TargetImage &t, bool ne) {
  IconImageSet::Image *image = MatchingImage(set, t, t.size);
  // An NE image's length is rounded up to the alignment; the stored image may be shorter.
  if (!image && ne && t.size > 8) image = MatchingImage(set, t, t.size - 8);
  if (!image) return 0;
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(t.offset);
  if (!SetFilePointerEx(exe, at, nullptr, FILE_BEGIN) || !WriteAll(exe, image->bytes, image->size))
    return ERR_EXE_INVALID;
  image->written = true;
  ++set.replaced;
  return 0;
}

// The n-th icon image (type 0x8003) of an NE resource table. 0, 1311, 1314 or 1466.
uint16_t FindNeIcon(const FileView &v, uint32_t neHeader, int32_t n, TargetImage *t) {
  if (!v.Has(neHeader, 64)) return ERR_EXE_INVALID;
  const uint16_t table = v.U16(neHeader + 36), names = v.U16(neHeader + 38);
  if (table == names) return ERR_NO_RESOURCES;
  uint64_t at = uint64_t(neHeader) + table;
  if (!v.Has(at, 2)) return ERR_EXE_INVALID;
  const uint16_t shift = v.U16(at);
  if (shift > 16) return ERR_EXE_INVALID;
  at += 2;
  int32_t seen = 0;
  while (v.Has(at, 2) && v.U16(at)) {
    if (!v.Has(at, 8)) return ERR_EXE_INVALID;
    const uint16_t type = v.U16(at), count = v.U16(at + 2);
    at += 8;
    if (!v.Has(at, uint64_t(count) * 12)) return ERR_EXE_INVALID;
    if (type == NE_ICON_TYPE) {
      if (seen + count >= n) {
        const uint64_t e = at + uint64_t(n - seen - 1) * 12;
        *t = {uint64_t(v.U16(e)) << shift, uint32_t(v.U16(e + 2)) << shift, false, 0};
        return v.Has(t->offset, t->size) ? 0 : ERR_EXE_INVALID;
      }
      seen += count;
    }
    at += uint64_t(count) * 12;
  }
  return seen ? ERR_BAD_ICON_INDEX : ERR_NO_ICONS;
}

// The images of the n-th icon group of a PE file, each found by its own id. Also the group itself
// for the rebuild. 0, 1311, 1313, 1314, 1466 or 1680.
struct PeGroupTarget {
  ResourceName name;
  ResourceData data;
  std::vector<uint8_t> groupBytes;
  std::vector<TargetImage> images;
};
uint16_t FindPeGroup(const FileView &v, uint32_t peHeader, int32_t n, PeGroupTarget *target) {
  PeResources resources;
  if (uint16_t error = resources.Open(v, peHeader)) return error;
  GroupList groups;
  if (!ListGroups(resources, &groups)) return ERR_NO_ICONS;
  if (size_t(n) > groups.data.size()) return ERR_BAD_ICON_INDEX;
  IconGroup group;
  if (!ReadGroup(v, groups.data[n - 1], &group)) return ERR_GROUP_ACCESS;
  target->name = groups.names[n - 1];
  target->data = groups.data[n - 1];
  target->groupBytes.assign(group.bytes, group.bytes + group.size);
  for (uint32_t k = 0; k < group.count; ++k) {
    ResourceData image;
    if (!resources.FindById(RESOURCE_ICON, group.ImageId(k), &image)) return ERR_GROUP_ACCESS;
    const uint8_t *e = group.Entry(k);
    target->images.push_back({image.offset, image.size, true, uint32_t(e[1]) * 256 + e[0]});
  }
  return 0;
}

// Rewrites the group to list only the entries whose size is that of an image written, through the
// system's resource update functions (the file must be closed). 0 or 1680.
uint16_t RebuildGroup(const char *path, const PeGroupTarget &target, const IconImageSet &set) {
  std::vector<uint8_t> bytes(target.groupBytes.begin(), target.groupBytes.begin() + ICO_HEADER);
  const uint16_t count = ReadU16(target.groupBytes.data() + 4);
  uint16_t kept = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t *e = target.groupBytes.data() + ICO_HEADER + GROUP_ENTRY * k;
    bool replaced = false;
    for (uint32_t s = 0; s < set.count; ++s)
      if (set.images[s].written && set.images[s].size == ReadU32(e + 8)) replaced = true;
    if (!replaced) continue;
    bytes.insert(bytes.end(), e, e + GROUP_ENTRY);
    ++kept;
  }
  bytes[4] = uint8_t(kept), bytes[5] = uint8_t(kept >> 8);
  HANDLE update = BeginUpdateResourceA(path, FALSE);
  if (!update) return ERR_GROUP_ACCESS;
  const wchar_t *name = target.name.named ? target.name.name.c_str() : MAKEINTRESOURCEW(target.name.id);
  if (!UpdateResourceW(update, MAKEINTRESOURCEW(RESOURCE_GROUP_ICON), name, target.data.language, bytes.data(),
                       DWORD(bytes.size()))) {
    EndUpdateResourceW(update, TRUE);
    return ERR_GROUP_ACCESS;
  }
  return EndUpdateResourceW(update, FALSE) ? 0 : ERR_GROUP_ACCESS;
}

// A file at the name as given. What is changed is never looked for along the search path.
bool IsFileAt(const char *path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int32_t IconReplaceIn(BDS *ctx, const char *exePath, const char *icoPath, int32_t index, int32_t flags) {
  if (index < 1) return ctx->ErrorNumber = ERR_BAD_ICON_INDEX, 0;
  if (!IsFileAt(exePath)) return ctx->ErrorNumber = ERR_EXE_NOT_FOUND, 0;
  if (!IsFileAt(icoPath)) return ctx->ErrorNumber = ERR_ICO_NOT_FOUND, 0;

  ScopedHandle ico;
  FileView icoView;
  ico.h = OpenForReading(icoPath);
  if (!ico.Valid() || icoView.Map(ico.h)) return ctx->ErrorNumber = ERR_ICO_OPEN, 0;
  IconImageSet set;
  if (uint16_t error = ReadImageSet(icoView, &set)) return ctx->ErrorNumber = error, 0;

  // Writing needs the file to itself.
  ScopedHandle exe;
  exe.h = CreateFileA(exePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (!exe.Valid()) return ctx->ErrorNumber = ERR_EXE_OPEN, 0;
  FileView exeView;
  if (uint16_t error = exeView.Map(exe.h)) return ctx->ErrorNumber = error, 0;
  ExeKind kind;
  uint32_t newHeader;
  if (uint16_t error = ExeTypeTest(exeView, &kind, &newHeader)) return ctx->ErrorNumber = error, 0;

  std::vector<TargetImage> targets;
  PeGroupTarget group;
  uint16_t error = 0;
  if (kind == ExeKind::Ne) {
    TargetImage t;
    error = FindNeIcon(exeView, newHeader, index, &t);
    if (!error) targets.push_back(t);
  } else if (kind == ExeKind::Pe) {
    error = FindPeGroup(exeView, newHeader, index, &group);
    targets = group.images;
  } else {
    error = ERR_NOT_WINDOWS_EXE;
  }
  exeView.Close();
  for (size_t k = 0; !error && k < targets.size(); ++k)
    error = ReplaceImage(exe.h, set, targets[k], kind == ExeKind::Ne);
  exe.Close();
  if (!error && kind == ExeKind::Pe && (flags & ICON_REPLACE_REBUILD_GROUP) && set.replaced)
    error = RebuildGroup(exePath, group, set);
  ctx->ErrorNumber = error;
  return int32_t(set.replaced);
}

int32_t IconExtractFrom(BDS *ctx, const char *executable, const char *icoFile, int32_t number) {
  char path[LOCATE_RESULT_AREA + 20];
  if (number < 1) return ctx->ErrorNumber = ERR_BAD_ICON_INDEX, 0;
  if (!LocateFileA(ctx, path, executable, sizeof path, 0)) return ctx->ErrorNumber = ERR_EXE_NOT_FOUND, 0;
  OpenedExe exe;
  if (uint16_t error = OpenExeForReading(path, &exe)) return ctx->ErrorNumber = error, 0;
  if (exe.kind != ExeKind::Pe) return ctx->ErrorNumber = ERR_UNSUPPORTED_EXE, 0;
  PeResources resources;
  GroupList groups;
  if (resources.Open(exe.view, exe.newHeader) || !ListGroups(resources, &groups))
    return ctx->ErrorNumber = ERR_GROUP_ACCESS, 0;
  if (size_t(number) > groups.data.size()) return ctx->ErrorNumber = ERR_BAD_ICON_INDEX, 0;
  IconGroup group;
  if (!ReadGroup(exe.view, groups.data[number - 1], &group)) return ctx->ErrorNumber = ERR_GROUP_ACCESS, 0;

  // Every image is found before the ICO file is touched.
  std::vector<ResourceData> images(group.count);
  std::vector<uint8_t> head(ICO_HEADER + ICO_ENTRY * group.count);
  memcpy(head.data(), group.bytes, ICO_HEADER);
  head[0] = head[1] = 0, head[2] = 1, head[3] = 0;
  uint32_t offset = uint32_t(head.size());
  for (uint32_t k = 0; k < group.count; ++k) {
    if (!resources.FindById(RESOURCE_ICON, group.ImageId(k), &images[k])) return ctx->ErrorNumber = ERR_GROUP_ACCESS, 0;
    const uint8_t *e = group.Entry(k);
    uint8_t *out = head.data() + ICO_HEADER + ICO_ENTRY * k;
    memcpy(out, e, 12);   // dimensions, colours, planes, bit count, size
    out[3] = 0;
    // The size the image really has, so that the offsets and the bytes agree.
    const uint32_t size = images[k].size;
    if (size > UINT32_MAX - offset) return ctx->ErrorNumber = ERR_GROUP_ACCESS, 0;
    memcpy(out + 8, &size, 4);
    memcpy(out + 12, &offset, 4);
    offset += size;
  }

  ScopedHandle out;
  out.h = CreateFileA(icoFile, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!out.Valid()) return ctx->ErrorNumber = ERR_ICO_OPEN, 0;
  bool ok = WriteAll(out.h, head.data(), uint32_t(head.size()));
  for (uint32_t k = 0; ok && k < group.count; ++k) ok = WriteAll(out.h, exe.view.At(images[k].offset), images[k].size);
  // An older, longer file leaves no tail behind.
  if (!ok || !SetEndOfFile(out.h)) return ctx->ErrorNumber = ERR_ICO_WRITE, 0;
  return group.count;
}

}  // namespace

void IconInfo(BDS *ctx, resultants *result, const char *file, int32_t type) {
  if (!file) file = "";
  try {
    if (type == ICON_INFO_ICO_FILE) IcoFileInfo(ctx, result, file);
    else if (type == ICON_INFO_EXECUTABLE) ModuleInfo(ctx, result, file);
    else ctx->ErrorNumber = ERR_BAD_INFO_TYPE;
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_ICO_MEMORY;
  }
}

int32_t IconExtract(BDS *ctx, const char *executable, const char *icoFile, int32_t group) {
  try {
    return IconExtractFrom(ctx, executable ? executable : "", icoFile ? icoFile : "", group);
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_ICO_MEMORY;
    return 0;
  }
}

int32_t IconReplace(BDS *ctx, const char *executable, const char *icoFile, int32_t index, int32_t flags) {
  try {
    return IconReplaceIn(ctx, executable ? executable : "", icoFile ? icoFile : "", index, flags);
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_ICO_MEMORY;
    return 0;
  }
}
