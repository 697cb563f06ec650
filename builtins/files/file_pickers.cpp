// The pickers: AskFileName and AskDirectory.
#include "builtins/files/file_pickers.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/directories.h"
#include "builtins/files/locate.h"
#include "builtins/windows/foreground.h"
#include "dialogs/dialogs.h"
#include "engine/callback_table.h"
#include "engine/error_numbers.h"
#include "engine/process_state.h"
#include <algorithm>
#include <cderr.h>
#include <commctrl.h>
#include <commdlg.h>
#include <new>
#include <shlwapi.h>
#include <shobjidl.h>
#include <string>
#include <vector>

namespace {


constexpr size_t FILTER_MAX = 2050, FOLDER_MAX = 260, FILE_BUFFER = 2049, TITLE_MAX = 1281;
// Several chosen files need room for all their names at once.
constexpr size_t MULTI_FILE_BUFFER = 65536;
// What the item dialog's Show returns when the user cancels; it is told apart from real failures.
constexpr HRESULT CANCELLED = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// A null text becomes the empty one, and a longer text is cut to max characters without an error.
std::wstring Bounded(const wchar_t *text, size_t max) {
  std::wstring s = text ? text : L"";
  if (s.size() > max) s.resize(max);
  return s;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// An empty path stays empty, so that "no folder" does not turn into the root "\". "C:\Temp"
// becomes "C:\Temp\".
void EndWithBackslash(std::wstring &path) {
  if (!path.empty() && path.back() != L'\\') path += L'\\';
}

bool StoreWide(BDS *ctx, resultants *result, const std::wstring &text) {
  if (SetResultText<wchar_t>(ctx, result, text.c_str(), text.size())) return true;
  ctx->ErrorNumber = ERR_HEAP_FULL;
  return false;
}

// Makes the folder the current directory; a folder that cannot be entered changes nothing.
void EnterFolder(BDS *ctx, const wchar_t *folder) {
  const uint16_t kept = ctx->ErrorNumber;
  if (!DirChangeW(ctx, folder)) ctx->ErrorNumber = kept;
}

std::wstring CurrentDirectory() {
  wchar_t here[MAX_PATH + 1] = L"";
  GetCurrentDirectoryW(MAX_PATH + 1, here);
  return here;
}

// The item id list of a path by the desktop folder, or null (with the HRESULT).
PIDLIST_ABSOLUTE ParseWithDesktop(const wchar_t *path, HRESULT *answer = nullptr) {
  IShellFolder *desktop = nullptr;
  PIDLIST_ABSOLUTE list = nullptr;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (SUCCEEDED(hr)) {
    // The list comes from the shell's task allocator, so the caller must free it with
    // CoTaskMemFree.
    hr = desktop->ParseDisplayName(nullptr, nullptr, const_cast<wchar_t *>(path), nullptr,
                                   reinterpret_cast<PIDLIST_RELATIVE *>(&list), nullptr);
    desktop->Release();
  }
  if (answer) *answer = hr;
  return SUCCEEDED(hr) ? list : nullptr;
}

// ---- the item dialog ------------------------------------------------------------------------------

// Records the folder the dialog shows last, which becomes the current directory after a pick.
class CShellDlgEvents final : public IFileDialogEvents {
 public:
  virtual ~CShellDlgEvents() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFileDialogEvents)) {
      *out = static_cast<IFileDialogEvents *>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&count_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&count_);
    // The last reference frees the folder text together with the object, so folder() must be read
    // before the final Release.
    if (n == 0) {
      CoTaskMemFree(folder_);
      delete this;
    }
    return ULONG(n);
  }
  HRESULT STDMETHODCALLTYPE OnFileOk(IFileDialog *) override { return E_NOTIMPL; }
  // E_NOTIMPL lets the folder change go on, just as S_OK would.
  HRESULT STDMETHODCALLTYPE OnFolderChanging(IFileDialog *, IShellItem *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnFolderChange(IFileDialog *dialog) override {
    IShellItem *item = nullptr;
    HRESULT hr = dialog->GetFolder(&item);
    if (FAILED(hr)) return hr;
    // The old path is dropped before the new one is asked for, so a folder without a file system
    // path is not represented by the previous folder's path.
    CoTaskMemFree(folder_);
    folder_ = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &folder_);
    item->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE OnSelectionChange(IFileDialog *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnShareViolation(IFileDialog *, IShellItem *, FDE_SHAREVIOLATION_RESPONSE *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OnTypeChange(IFileDialog *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnOverwrite(IFileDialog *, IShellItem *, FDE_OVERWRITE_RESPONSE *) override {
    return E_NOTIMPL;
  }
  // The text belongs to this object and is valid until the next folder change or the last Release.
  const wchar_t *folder() const { return folder_; }

 private:
  // The first reference is the creator's; the dialog takes its own in Advise and gives it back in
  // Unadvise.
  LONG count_ = 1;
  wchar_t *folder_ = nullptr;
};

// Drives one showing of the shell's item dialog.
class CShellDlg {
 public:
  // SHCreateItemFromIDList is looked up at run time. When it is missing the object can still be
  // used, but SetInitialFolder then fails for a folder that isn't empty.
  explicit CShellDlg(BDS *ctx) : ctx_(ctx) {
    shell_ = LoadLibraryW(L"shell32.dll");
    if (shell_)
      createItem_ = reinterpret_cast<decltype(createItem_)>(GetProcAddress(shell_, "SHCreateItemFromIDList"));
  }
  // The shell objects go first, while shell32 is still loaded and COM still running.
  // CoUninitialize is called only when Initialize started COM here.
  virtual ~CShellDlg() {
    if (folder_) folder_->Release();
    if (saved_) saved_->Release();
    if (opened_) opened_->Release();
    if (shell_) FreeLibrary(shell_);
    if (bits_ & COM_STARTED) CoUninitialize();
  }
  // A copy would release the same raw interface pointers a second time.
  CShellDlg(const CShellDlg &) = delete;
  CShellDlg &operator=(const CShellDlg &) = delete;

  // Must succeed before the other steps, since they need COM. CoInitialize also succeeds when the
  // thread already has COM, and that call has to be balanced as well, which the COM_STARTED bit
  // records.
  virtual HRESULT Initialize(int32_t kind) {
    if (!(bits_ & COM_STARTED)) {
      HRESULT hr = CoInitialize(nullptr);
      if (FAILED(hr)) {
        ctx_->ErrorNumber = ERR_COINITIALIZE;
        return hr;
      }
      bits_ |= COM_STARTED;
    }
    // 100 saves with an overwrite prompt, 101 opens one file, 102 opens several, and 103 saves
    // without the prompt.
    switch (kind) {
      case 100: break;
      case 101: bits_ |= OPEN; break;
      case 102: bits_ |= OPEN | SEVERAL; break;
      case 103: bits_ |= NO_OVERWRITE_PROMPT; break;
      default: ctx_->ErrorNumber = ERR_PICKER_KIND; return E_FAIL;
    }
    return S_OK;
  }

  // An empty folder leaves the dialog to choose; one that does not exist gives the current directory.
  HRESULT SetInitialFolder(const wchar_t *folder) {
    if (!folder || !folder[0]) return S_OK;
    if (!createItem_) {
      ctx_->ErrorNumber = ERR_NO_ENTRY_POINTS;
      return E_FAIL;
    }
    HRESULT hr;
    PIDLIST_ABSOLUTE list = ParseWithDesktop(folder, &hr);
    // Only "not found" answers fall back to the current directory; another failure, such as denied
    // access, ends in ERR_DIALOG_FAILED.
    if (!list && (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)))
      list = ParseWithDesktop(CurrentDirectory().c_str(), &hr);
    IShellItem *item = nullptr;
    if (list) {
      hr = createItem_(list, IID_IShellItem, reinterpret_cast<void **>(&item));
      CoTaskMemFree(list);
    }
    if (FAILED(hr) || !item) {
      ctx_->ErrorNumber = ERR_DIALOG_FAILED;
      return FAILED(hr) ? hr : E_FAIL;
    }
    // The item from an earlier call is released, and the new one is owned until the destructor
    // runs.
    if (folder_) folder_->Release();
    folder_ = item;
    return S_OK;
  }

  // The filter's "|"-separated parts, taken in pairs of a display name and a pattern.
  HRESULT SetFilters(std::wstring &text, size_t parts) {
    // The text is cut up in place and the filter entries point into it, so the caller's string
    // must live, unchanged, until Show has returned.
    filterSpecs_.clear();
    wchar_t *p = text.data();
    std::vector<wchar_t *> pieces;
    pieces.push_back(p);
    for (; *p; ++p)
      if (*p == L'|') {
        *p = 0;
        pieces.push_back(p + 1);
      }
    // "Text|*.txt|All|*.*|" gives five pieces, the last one empty, but parts is 4, so the pairs
    // start at 0 and 2 and the empty piece is not used.
    for (size_t k = 0; k + 1 < parts && k + 1 < pieces.size(); k += 2) filterSpecs_.push_back({pieces[k], pieces[k + 1]});
    return S_OK;
  }

  // Runs the dialog and keeps the chosen item or items for GetResults. Failures set ErrorNumber
  // here, and a cancel returns S_OK with ERROR_CANCEL set.
  HRESULT Show(HWND owner, const wchar_t *defaultName, const wchar_t *title) {
    const bool open = bits_ & OPEN;
    IFileDialog *dialog = nullptr;
    HRESULT hr = CoCreateInstance(open ? CLSID_FileOpenDialog : CLSID_FileSaveDialog, nullptr, CLSCTX_ALL,
                                  open ? IID_IFileOpenDialog : IID_IFileSaveDialog, reinterpret_cast<void **>(&dialog));
    // When the class does not hand out the wanted interface at creation, it is created as IUnknown
    // and then asked for the interface.
    if (hr == E_NOINTERFACE) {
      IUnknown *unknown = nullptr;
      hr = CoCreateInstance(open ? CLSID_FileOpenDialog : CLSID_FileSaveDialog, nullptr, CLSCTX_ALL, IID_IUnknown,
                            reinterpret_cast<void **>(&unknown));
      if (SUCCEEDED(hr)) {
        hr = unknown->QueryInterface(open ? IID_IFileOpenDialog : IID_IFileSaveDialog, reinterpret_cast<void **>(&dialog));
        unknown->Release();
      }
    }
    if (FAILED(hr) || !dialog) {
      ctx_->ErrorNumber = ERR_DIALOG_FAILED;
      return FAILED(hr) ? hr : E_FAIL;
    }
    FILEOPENDIALOGOPTIONS add = open ? FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | ((bits_ & SEVERAL) ? FOS_ALLOWMULTISELECT : 0)
                                     : FOS_NOREADONLYRETURN | ((bits_ & NO_OVERWRITE_PROMPT) ? 0 : FOS_OVERWRITEPROMPT);
    FILEOPENDIALOGOPTIONS options = 0;
    // Each step runs only if the one before succeeded, so the first failure reaches the common
    // clean-up below.
    hr = dialog->SetTitle(title);
    if (SUCCEEDED(hr)) hr = dialog->SetFileName(defaultName);
    if (SUCCEEDED(hr) && folder_) hr = dialog->SetFolder(folder_);
    if (SUCCEEDED(hr) && !filterSpecs_.empty()) hr = dialog->SetFileTypes(UINT(filterSpecs_.size()), filterSpecs_.data());
    if (SUCCEEDED(hr)) hr = dialog->GetOptions(&options);
    if (SUCCEEDED(hr)) {
      options |= add;
      // The save dialog has the overwrite prompt on by default, so leaving the flag out of the
      // added ones is not enough; it has to be cleared.
      if (bits_ & NO_OVERWRITE_PROMPT) options &= ~FOS_OVERWRITEPROMPT;
      hr = dialog->SetOptions(options);
    }
    // Made without throwing, because an exception here would skip the release of the dialog; a
    // null is turned into E_OUTOFMEMORY.
    auto *events = new (std::nothrow) CShellDlgEvents;
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = events ? dialog->Advise(events, &cookie) : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      ctx_->ErrorNumber = ERR_DIALOG_FAILED;
      if (events) events->Release();
      dialog->Release();
      return hr;
    }
    // This call is modal: the folder events arrive at the sink while it runs.
    hr = dialog->Show(owner);
    dialog->Unadvise(cookie);
    if (hr == CANCELLED) {
      // The caller learns of the cancel from the error number. Neither result object is set, so
      // GetResults stores an empty text.
      ctx_->ErrorNumber = ERROR_CANCEL;
      hr = S_OK;
    } else if (FAILED(hr)) {
      ctx_->ErrorNumber = ERR_DIALOG_FAILED;
    } else {
      // The cast holds because the open branch asked for IID_IFileOpenDialog when the dialog was
      // created. Only the open dialog can return several items.
      hr = open ? static_cast<IFileOpenDialog *>(dialog)->GetResults(&opened_) : dialog->GetResult(&saved_);
      if (FAILED(hr)) ctx_->ErrorNumber = ERR_DIALOG_FAILED;
      else if (events->folder()) EnterFolder(ctx_, events->folder());
    }
    events->Release();
    dialog->Release();
    return hr;
  }

  HRESULT GetResults(resultants *result) {
    std::wstring text;
    if (opened_) {
      DWORD count = 0;
      HRESULT hr = opened_->GetCount(&count);
      if (FAILED(hr)) {
        ctx_->ErrorNumber = ERR_DIALOG_FAILED;
        return hr;
      }
      // An item without a file system path is skipped, so the delimiter depends on what was
      // written and not on the index: if item 0 fails, the text still starts with item 1 and no
      // delimiter.
      bool first = true;
      for (DWORD k = 0; k < count; ++k) {
        IShellItem *item = nullptr;
        wchar_t *path = nullptr;
        if (SUCCEEDED(opened_->GetItemAt(k, &item)) && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
          if (!first) text += ctx_->ListDelimiterW;
          text += path;
          first = false;
        }
        // Runs for failed items too; CoTaskMemFree accepts null.
        CoTaskMemFree(path);
        if (item) item->Release();
      }
    } else if (saved_) {
      wchar_t *path = nullptr;
      if (SUCCEEDED(saved_->GetDisplayName(SIGDN_FILESYSPATH, &path))) text = path;
      CoTaskMemFree(path);
    }
    return StoreWide(ctx_, result, text) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // SEVERAL is set only together with OPEN, and NO_OVERWRITE_PROMPT only for saving.
  enum : uint32_t { COM_STARTED = 1, OPEN = 2, SEVERAL = 4, NO_OVERWRITE_PROMPT = 8 };
  BDS *ctx_;
  uint32_t bits_ = 0;
  std::vector<COMDLG_FILTERSPEC> filterSpecs_;
  IShellItem *folder_ = nullptr;
  HMODULE shell_ = nullptr;
  // Points into shell32, so it is valid only while shell_ is held.
  HRESULT(WINAPI *createItem_)(PCIDLIST_ABSOLUTE, REFIID, void **) = nullptr;
  IShellItem *saved_ = nullptr;
  IShellItemArray *opened_ = nullptr;
};

// Returns 1 when a text was stored, which includes the empty text after a cancel; the caller must
// look at ErrorNumber to tell the cases apart.
int RunShellFileDialog(BDS *ctx, const wchar_t *title, const wchar_t *folder, std::wstring &filter, size_t parts,
                       const wchar_t *defaultName, int32_t kind, resultants *result) {
  CShellDlg dialog(ctx);
  if (FAILED(dialog.Initialize(kind)) || FAILED(dialog.SetInitialFolder(folder))) return 0;
  if (parts > 0 && FAILED(dialog.SetFilters(filter, parts))) return 0;
  // The returned code is not needed: Show has already put the error into the context.
  dialog.Show(ctx->HostWindow, defaultName, title);
  return SUCCEEDED(dialog.GetResults(result)) ? 1 : 0;
}

// ---- the common dialog ------------------------------------------------------------------------------

UINT_PTR CALLBACK AskFileNameHook(HWND window, UINT message, WPARAM, LPARAM lp) {
  // With an Explorer-style dialog the hook gets a child window, so the dialog itself is its
  // parent. CDN_INITDONE comes after the controls are laid out, when the final size is known.
  if (message == WM_NOTIFY && reinterpret_cast<const NMHDR *>(lp)->code == UINT(CDN_INITDONE))
    CenterWindow(GetParent(window));
  return 0;
}

BOOL MyGetOpenFileNameW(BDS *, OPENFILENAMEW *dialog) { return GetOpenFileNameW(dialog); }
BOOL MyGetSaveFileNameW(BDS *, OPENFILENAMEW *dialog) { return GetSaveFileNameW(dialog); }

// Whether an extended error of the common dialog counts as a failure of the call.
bool IsDialogFailure(DWORD error) {
  // A code outside these ranges does not turn a successful choice into a failure.
  return (error >= 1 && error <= 12) || (error >= 0x3000 && error <= 0x3002) || error == 0x4000 || error == 0xFFFF;
}

// The text of a multi-select buffer: one full path, or the folder followed by names.
std::wstring JoinChosenFiles(BDS *ctx, const wchar_t *buffer) {
  std::vector<std::wstring> parts;
  // The buffer is a run of null-terminated strings closed by an empty one. "C:\Docs", "a.txt",
  // "b.txt" gives three parts and, with ";" as delimiter, the text "C:\Docs\a.txt;C:\Docs\b.txt".
  for (const wchar_t *p = buffer; *p; p += wcslen(p) + 1) parts.emplace_back(p);
  if (parts.size() < 2) return parts.empty() ? std::wstring() : parts[0];
  // The names after the folder are bare, and GetFullPathW resolves them against the current
  // directory, so the folder has to be entered first.
  EnterFolder(ctx, parts[0].c_str());
  std::wstring joined;
  std::vector<wchar_t> full(MULTI_FILE_BUFFER);
  for (size_t k = 1; k < parts.size(); ++k) {
    if (k > 1) joined += ctx->ListDelimiterW;
    // A name that cannot be completed is added as it stands, and the error from the attempt is
    // dropped.
    const uint16_t kept = ctx->ErrorNumber;
    if (GetFullPathW(ctx, parts[k].c_str(), full.data(), uint32_t(full.size())) && full[0]) joined += full.data();
    else joined += parts[k];
    ctx->ErrorNumber = kept;
  }
  return joined;
}

void RunCommonFileDialog(BDS *ctx, resultants *result, const std::wstring &title, const std::wstring &folder,
                         std::wstring filter, const std::wstring &defaultName, int32_t kind, bool filtered) {
  // The dialog wants null-separated strings with an empty one at the end: "Text|*.txt" becomes
  // "Text", "*.txt" and an empty string. The filter is a copy, so the caller's text keeps its
  // bars.
  for (wchar_t &c : filter)
    if (c == L'|') c = 0;
  filter.append(2, L'\0');
  const bool open = kind == 1 || kind == 2;
  std::vector<wchar_t> file(kind == 2 ? MULTI_FILE_BUFFER : FILE_BUFFER + 1, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = ctx->HostWindow;
  ofn.lpstrFilter = filtered ? filter.c_str() : nullptr;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  // One less than the allocated size, so the last unit stays null whatever the dialog writes.
  ofn.nMaxFile = DWORD(file.size() - 1);
  ofn.lpstrInitialDir = folder.c_str();
  ofn.lpstrTitle = title.c_str();
  ofn.lpfnHook = AskFileNameHook;
  // A hook takes away the resizing that an Explorer-style dialog normally has; OFN_ENABLESIZING
  // brings it back.
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_ENABLEHOOK | OFN_HIDEREADONLY;
  // Kinds 1 and 2 open one or several existing files; 0 saves with an overwrite prompt and 3 saves
  // without one.
  if (open) ofn.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (kind == 2) ofn.Flags |= OFN_ALLOWMULTISELECT;
  if (kind == 0) ofn.Flags |= OFN_OVERWRITEPROMPT;
  if (ctx->Sounds) PlaySystemSound(ctx, "SystemQuestion");

  BOOL chosen;
  for (;;) {
    // The dialog uses this buffer for output as well, so the default name is written again for
    // each round. The limit counts the closing null, so at most 2048 characters are copied.
    lstrcpynW(file.data(), defaultName.c_str(), int(FILE_BUFFER));
    chosen = open ? MyGetOpenFileNameW(ctx, &ofn) : MyGetSaveFileNameW(ctx, &ofn);
    // Read right after the dialog, because a later common dialog call would replace it. After a
    // FALSE answer, zero means that the user cancelled.
    const DWORD error = CommDlgExtendedError();
    // A selection too long for the buffer: the user chooses again.
    if (kind == 2 && error == FNERR_BUFFERTOOSMALL) continue;
    if (chosen && IsDialogFailure(error)) chosen = FALSE;
    if (!chosen) {
      ctx->ErrorNumber = error ? ERR_DIALOG_FAILED : ERROR_CANCEL;
      return;
    }
    break;
  }
  // Only a multi-select buffer can hold a folder followed by names; for the other kinds it is a
  // single path.
  std::wstring text = kind == 2 && file[0] ? JoinChosenFiles(ctx, file.data()) : std::wstring(file.data());
  StoreWide(ctx, result, text);
}

// The number of "|"-separated parts of a filter (a final "|" ends the last part); 0 for none.
size_t FilterParts(const std::wstring &filter) {
  if (filter.empty()) return 0;
  // "A|*.a" and "A|*.a|" both count 2 parts. "A|*.a|B" counts 3, an odd number, which AskFileNameW
  // refuses.
  size_t parts = 1;
  for (wchar_t c : filter) parts += c == L'|';
  if (filter.back() == L'|') --parts;
  return parts;
}

}  // namespace

void AskFileNameW(BDS *ctx, resultants *result, const wchar_t *title, const wchar_t *folder, const wchar_t *filter,
                  const wchar_t *defaultName, int32_t kind) {
  bool itemDialog = false;
  if (kind >= 100 && kind <= 103) {
    // Without the item dialog, kinds 100 to 103 fall back to the common dialog's 0 to 3, so 102
    // becomes 2 and still picks several files.
    itemDialog = Os().nt6;
    if (!itemDialog) kind -= 100;
  } else if (kind < 0 || kind > 3) {
    ctx->ErrorNumber = ERR_PICKER_KIND;
    return;
  }
  std::wstring filterText = Bounded(filter, FILTER_MAX), folderText = Bounded(folder, FOLDER_MAX),
               nameText = Bounded(defaultName, FILE_BUFFER), titleText = Bounded(title, TITLE_MAX);
  // A final separator is removed only beyond three characters: "C:\Temp\" becomes "C:\Temp", but
  // "C:\" stays, since "C:" would mean the drive's current directory.
  if (folderText.empty()) folderText = CurrentDirectory();
  else if (folderText.size() > 3 && IsSeparator(folderText.back())) folderText.pop_back();
  const size_t parts = FilterParts(filterText);
  // Names and patterns come in pairs, so an odd count is refused before a window is shown.
  if (parts % 2) {
    ctx->ErrorNumber = ERR_PICKER_FILTER;
    return;
  }
  ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  // The returned state is handed back after the dialog. Running out of memory is caught in
  // between, so that this step is still reached.
  const int previous = SuspendIgnoreInput(ctx, 1);
  try {
    if (itemDialog)
      RunShellFileDialog(ctx, titleText.c_str(), folderText.c_str(), filterText, parts, nameText.c_str(), kind, result);
    else
      RunCommonFileDialog(ctx, result, titleText, folderText, filterText, nameText, kind, parts > 0);
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_VERINFO_NO_MEMORY;
  }
  SuspendIgnoreInput(ctx, previous);
}

// ---- the folder browser -------------------------------------------------------------------------------

namespace {

using BrowseEntry = PIDLIST_ABSOLUTE(WINAPI *)(BROWSEINFOW *);

void FreeShellPidl(void *list) { CoTaskMemFree(list); }

// The target's list when the item is a shortcut, else a copy of the list; null when neither can be had.
PIDLIST_ABSOLUTE ResolveShortcutPidl(const BrowseData &data, PCIDLIST_ABSOLUTE list) {
  // The returned list is the caller's to free in either case, because the fallback is a clone and
  // not the list passed in.
  PIDLIST_ABSOLUTE target = nullptr;
  IShellFolder *parent = nullptr;
  // Points into the given list and must not be freed.
  PCUITEMID_CHILD child = nullptr;
  if (data.bindToParent &&
      SUCCEEDED(data.bindToParent(list, IID_IShellFolder, reinterpret_cast<void **>(&parent), &child))) {
    IShellLinkA *link = nullptr;
    // An item that is not a shortcut offers no link interface here, so target stays null and the
    // copy is returned.
    if (SUCCEEDED(parent->GetUIObjectOf(nullptr, 1, &child, IID_IShellLinkA, nullptr, reinterpret_cast<void **>(&link)))) {
      if (FAILED(link->GetIDList(&target))) target = nullptr;
      link->Release();
    }
    parent->Release();
  }
  return target ? target : ILClone(list);
}

std::wstring PidlToPath(const BrowseData &data, PCIDLIST_ABSOLUTE list) {
  wchar_t path[MAX_PATH + 1] = L"";
  // Items without a file system path, such as virtual folders, give the empty text.
  if (!list || !data.pathOf(list, path)) return std::wstring();
  return path;
}

std::wstring ResolvedPath(const BrowseData &data, PCIDLIST_ABSOLUTE list) {
  PIDLIST_ABSOLUTE resolved = ResolveShortcutPidl(data, list);
  // The list is null only when even the copy failed; the original is then used.
  std::wstring path = PidlToPath(data, resolved ? resolved : list);
  FreeShellPidl(resolved);
  return path;
}

// The first window of the class among the browser's windows, at any depth.
HWND FindChildOfClass(HWND window, const wchar_t *className) {
  struct Search {
    const wchar_t *className;
    HWND found;
  } search{className, nullptr};
  // EnumChildWindows visits nested children too. The lambda cannot capture anything, so the search
  // state travels through the LPARAM; TRUE goes on and FALSE stops at the first match.
  EnumChildWindows(window, [](HWND child, LPARAM address) -> BOOL {
    auto &s = *reinterpret_cast<Search *>(address);
    wchar_t name[32];
    if (!GetClassNameW(child, name, 32) || lstrcmpiW(name, s.className)) return TRUE;
    s.found = child;
    return FALSE;
  }, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The typed text made a path: drive-qualified as it stands, else relative to the selection.
std::wstring TypedPath(BrowseData &data, std::wstring text) {
  // The callback puts a single space into the new-style edit box, so one space at either end is
  // removed from what was typed.
  if (data.newStyle) {
    if (!text.empty() && text.front() == L' ') text.erase(0, 1);
    if (!text.empty() && text.back() == L' ') text.pop_back();
  }
  if (text.size() > 1 && text[1] == L':') return text;
  // With "C:\Work" selected, "sub" gives "C:\Work\sub", "..\x" gives "C:\x" and "\x" gives "C:\x".
  std::wstring joined = data.selection;
  if (text.empty() || text[0] != L'\\') {
    EndWithBackslash(joined);
    joined += text;
    // Names starting with a dot are resolved by the system, with the selection as current
    // directory. If that fails, the plain joined text stays.
    if (!text.empty() && text[0] == L'.') {
      wchar_t full[MAX_PATH + 1];
      EnterFolder(data.ctx, data.selection.c_str());
      const uint16_t kept = data.ctx->ErrorNumber;
      if (GetFullPathW(data.ctx, text.c_str(), full, MAX_PATH + 1) && full[0]) joined = full;
      data.ctx->ErrorNumber = kept;
    }
    return joined;
  }
  wchar_t full[MAX_PATH + 1];
  // A leading backslash means the root of the current drive, so the selected folder is entered to
  // make its drive the current one.
  EnterFolder(data.ctx, data.selection.c_str());
  const uint16_t kept = data.ctx->ErrorNumber;
  const bool made = GetFullPathW(data.ctx, text.c_str(), full, MAX_PATH + 1) && full[0];
  data.ctx->ErrorNumber = kept;
  if (made) return full;
  EndWithBackslash(joined);
  // The selection now ends in a backslash, so the typed one is left out.
  return joined + text.substr(1);
}

// The names the browser's tree shows for the items of the path: each item's name in its parent
// folder, from the desktop down. False when a folder on the way cannot be opened.
bool TreeNamesOfPath(PCIDLIST_ABSOLUTE list, std::vector<std::wstring> *names) {
  IShellFolder *folder = nullptr;
  if (FAILED(SHGetDesktopFolder(&folder))) return false;
  bool ok = true;
  // A null list gives no names and still succeeds, which is how the desktop is represented as the
  // root. An item of size zero ends the list.
  for (PCUIDLIST_RELATIVE at = list; ok && at && at->mkid.cb; at = ILNext(at)) {
    // A folder names only its direct children, so each item is cut out of the list as a
    // single-item copy.
    PITEMID_CHILD child = ILCloneFirst(at);
    STRRET name{};
    wchar_t text[MAX_PATH] = L"";
    ok = child && SUCCEEDED(folder->GetDisplayNameOf(child, SHGDN_NORMAL, &name)) &&
         SUCCEEDED(StrRetToBufW(&name, child, text, MAX_PATH));
    if (ok) names->push_back(text);
    // The next folder is opened only when another item follows, so the last item need not be one
    // that can be opened.
    if (ok && ILNext(at)->mkid.cb) {
      IShellFolder *inner = nullptr;
      ok = SUCCEEDED(folder->BindToObject(child, nullptr, IID_IShellFolder, reinterpret_cast<void **>(&inner)));
      // The parent is released as soon as its child is bound. After a failed bind, folder is null,
      // the loop ends and the final release is skipped.
      folder->Release();
      folder = inner;
    }
    FreeShellPidl(child);
  }
  if (folder) folder->Release();
  return ok;
}

bool SameName(const std::wstring &a, const std::wstring &b) { return !lstrcmpiW(a.c_str(), b.c_str()); }

// Walks the browser's tree down by the names of the path, as a user would, and selects the folder.
// The tree's top item is the root folder, else the desktop; a path outside the root is left alone.
void SelectByTreeNames(HWND window, PCIDLIST_ABSOLUTE list, PCIDLIST_ABSOLUTE root) {
  HWND tree = FindChildOfClass(window, WC_TREEVIEWW);
  std::vector<std::wstring> names, rootNames;
  if (!tree || !TreeNamesOfPath(list, &names) || !TreeNamesOfPath(root, &rootNames)) return;
  // The root's names must be the first names of the path. The length test comes first, because
  // std::equal would otherwise read past the end of names.
  if (rootNames.size() > names.size() || !std::equal(rootNames.begin(), rootNames.end(), names.begin(), SameName))
    return;
  HTREEITEM item = TreeView_GetRoot(tree);
  // Starts below the tree's top item: a root of two names and a path of four leave indexes 2 and 3
  // to walk. With the desktop as root the walk starts at 0.
  for (size_t i = rootNames.size(); i < names.size() && item; ++i) {
    // The browser fills a branch when it is expanded, so this has to come before the children are
    // read.
    TreeView_Expand(tree, item, TVE_EXPAND);
    HTREEITEM child = TreeView_GetChild(tree, item);
    for (; child; child = TreeView_GetNextSibling(tree, child)) {
      wchar_t text[MAX_PATH] = L"";
      TVITEMW shown{};
      shown.mask = TVIF_TEXT;
      shown.hItem = child;
      shown.pszText = text;
      shown.cchTextMax = MAX_PATH;
      if (SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&shown)) && SameName(text, names[i])) break;
    }
    // Null when no sibling matched, which ends the walk without selecting a folder halfway down.
    item = child;
  }
  if (item) TreeView_SelectItem(tree, item);
}

// The browser finds the folder by comparing the items of its path with the items of its tree, byte
// by byte under Wine, and a folder's item holds its times of change and of last access: when a
// folder on the way is written or read (another program at work in the temp folder) between the
// parse and the browser's filling of that part of the tree, nothing is selected, and the items it
// filled then stay as they are. The tree is then walked down by the names of the path instead.
void SelectInitialFolder(HWND window, BrowseData &data) {
  PIDLIST_ABSOLUTE list = ParseWithDesktop(data.initial.c_str());
  if (!list) {
    // Without an item list the browser is given the path as text; TRUE marks the parameter as a
    // string and FALSE as an item list.
    SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(data.initial.c_str()));
    return;
  }
  // A selection that works calls BrowseFolderCallbackW, which raises this counter, so an unchanged
  // counter means that nothing was selected.
  const unsigned changes = data.selectionChanges;
  SendMessageW(window, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(list));
  if (data.selectionChanges == changes) {
    // The browser is the caller of this code, and an exception must not pass through its frames.
    try {
      SelectByTreeNames(window, list, data.root);
    } catch (const std::bad_alloc &) {
      // out of memory: the browser opens without a selection
    }
  }
  FreeShellPidl(list);
}

}  // namespace

int CALLBACK BrowseFolderCallbackW(HWND window, UINT message, LPARAM parameter, LPARAM dataAddress) {
  // The address is the lParam that AskDirectoryWorker set; that BrowseData lives on its stack for
  // as long as the browser runs.
  auto &data = *reinterpret_cast<BrowseData *>(dataAddress);
  switch (message) {
    case BFFM_INITIALIZED: {
      EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_GRAYED);
      if (!data.initial.empty()) SelectInitialFolder(window, data);
      // The edit box is known only once a selection change has been handled, which the initial
      // selection just above may have caused.
      if (data.newStyle && data.edit) SetWindowTextW(data.edit, L" ");
      return 0;
    }
    case BFFM_SELCHANGED: {
      ++data.selectionChanges;
      // Emptied first, so selection holds either an existing folder or nothing. In the second case
      // the status line is blank and OK is disabled.
      data.selection.clear();
      std::wstring path = ResolvedPath(data, reinterpret_cast<PCIDLIST_ABSOLUTE>(parameter));
      const uint16_t kept = data.ctx->ErrorNumber;
      const bool valid = !path.empty() && DirExistW(data.ctx, path.c_str());
      data.ctx->ErrorNumber = kept;
      if (valid) data.selection = path;
      // The box is looked for once, at the first selection change; later changes leave the typed
      // text alone.
      if (!data.editSearched) {
        data.editSearched = true;
        data.edit = FindChildOfClass(window, L"EDIT");
        if (data.edit) SetWindowTextW(data.edit, data.newStyle ? L" " : L"");
      }
      SendMessageW(window, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(data.selection.c_str()));
      SendMessageW(window, BFFM_ENABLEOK, 0, valid);
      return 0;
    }
    case BFFM_VALIDATEFAILEDW: {
      *data.output = TypedPath(data, reinterpret_cast<const wchar_t *>(parameter));
      // Returning 0 closes the browser and 1 keeps it open. Without the confirm flag, a typed
      // folder is accepted even when it does not exist.
      if (!data.confirm) return 0;
      const uint16_t kept = data.ctx->ErrorNumber;
      const bool exists = DirExistW(data.ctx, data.output->c_str());
      data.ctx->ErrorNumber = kept;
      if (exists) return 0;
      // Yes keeps the typed path and closes. No empties the output, so that the worker cannot take
      // the rejected path, and lets the user go on. Cancel closes with ERROR_CANCEL, which makes
      // the worker ignore the output.
      switch (MyMessageBoxW(data.ctx, nullptr, data.output->c_str(), data.caption.c_str(), MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES: return 0;
        case IDNO: data.output->clear(); return 1;
        default: data.ctx->ErrorNumber = ERROR_CANCEL; return 0;
      }
    }
    default: return 0;
  }
}

namespace {

// Returns 1 with a path ending in a backslash, or 0 after an error, a cancel or a choice without a
// path.
int AskDirectoryWorker(BDS *ctx, const wchar_t *prompt, const wchar_t *root, const wchar_t *initial,
                       const wchar_t *caption, int32_t flags, std::wstring *output) {
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  auto browse = shell ? reinterpret_cast<BrowseEntry>(GetProcAddress(shell, "SHBrowseForFolderW")) : nullptr;
  BrowseData data{ctx};
  data.pathOf = shell ? reinterpret_cast<decltype(BrowseData::pathOf)>(GetProcAddress(shell, "SHGetPathFromIDListW")) : nullptr;
  // Both of these entry points are required. SHBindToParent is optional: without it, shortcuts are
  // not followed.
  if (!browse || !data.pathOf) {
    if (shell) FreeLibrary(shell);
    ctx->ErrorNumber = ERR_NO_ENTRY_POINTS;
    return 0;
  }
  data.bindToParent = reinterpret_cast<decltype(BrowseData::bindToParent)>(GetProcAddress(shell, "SHBindToParent"));
  data.initial = Bounded(initial, FOLDER_MAX - 1);
  const std::wstring &i = data.initial;
  // "C:\Temp\" loses its last separator, while "C:\" and "\" keep theirs, because without it they
  // would no longer name a root.
  const bool driveRoot = i.size() == 3 && i[1] == L':' && i[2] == L'\\';
  if (!i.empty() && IsSeparator(i.back()) && !driveRoot && i != L"\\") data.initial.pop_back();
  data.caption = caption ? caption : L"";
  data.output = output;
  data.confirm = flags & ASKDIR_CONFIRM_NEW;

  // Null stands for the desktop, also when the root could not be parsed. data.root only borrows
  // the list, which is freed once the browser has closed.
  PIDLIST_ABSOLUTE rootList = root && root[0] ? ParseWithDesktop(root) : nullptr;
  wchar_t displayName[MAX_PATH + 1] = L"";
  BROWSEINFOW info{};
  info.hwndOwner = (flags & ASKDIR_OWNED) ? ctx->HostWindow : nullptr;
  info.pidlRoot = rootList;
  data.root = rootList;
  info.pszDisplayName = displayName;
  info.lpszTitle = prompt && prompt[0] ? prompt : nullptr;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
  // BIF_VALIDATE makes the browser report typed text that it cannot match, which brings in the
  // BFFM_VALIDATEFAILEDW case of the callback.
  if (flags & ASKDIR_EDIT_BOX) info.ulFlags |= BIF_EDITBOX | BIF_VALIDATE;
  if (flags & ASKDIR_NO_NEW_FOLDER) info.ulFlags |= BIF_NONEWFOLDERBUTTON;
  info.lpfn = BrowseFolderCallbackW;
  info.lParam = reinterpret_cast<LPARAM>(&data);
  bool comStarted = false;
  // The new style needs COM on this thread. If COM cannot be started, the browser opens in the old
  // style.
  if ((flags & ASKDIR_NEW_STYLE) && SUCCEEDED(CoInitialize(nullptr))) {
    comStarted = true;
    data.newStyle = true;
    info.ulFlags |= BIF_NEWDIALOGSTYLE;
  }
  const int previous = SuspendIgnoreInput(ctx, 1);
  // The error mode applies to the whole process, so it is changed only while the browser is open
  // and then put back.
  const UINT mode = (flags & ASKDIR_NO_CRITICAL_BOXES) ? SetErrorMode(SEM_FAILCRITICALERRORS) : 0;
  PIDLIST_ABSOLUTE chosen = browse(&info);
  if (flags & ASKDIR_NO_CRITICAL_BOXES) SetErrorMode(mode);
  SuspendIgnoreInput(ctx, previous);
  FreeShellPidl(rootList);
  if (comStarted) CoUninitialize();

  int answer = 0;
  // The order matters: an error overrides everything, then a typed path wins over the tree's
  // choice, and a cancel is reported only when there is neither.
  if (ctx->ErrorNumber) {
    answer = 0;
  } else if (!output->empty()) {
    EndWithBackslash(*output);
    answer = 1;
  } else if (chosen) {
    *output = ResolvedPath(data, chosen);
    // When the chosen item has no path of its own, the last valid selection stands in. If that is
    // empty too, the answer is 0 without an error.
    if (output->empty()) *output = data.selection;
    EndWithBackslash(*output);
    answer = output->empty() ? 0 : 1;
  } else {
    ctx->ErrorNumber = ERROR_CANCEL;
  }
  FreeShellPidl(chosen);
  // Released last, because ResolvedPath above still calls entry points inside shell32.
  FreeLibrary(shell);
  return answer;
}

}  // namespace

void AskDirectory(BDS *ctx, resultants *result, const wchar_t *prompt, const wchar_t *root, const wchar_t *initial,
                  const wchar_t *caption, int32_t flags) {
  std::wstring output;
  try {
    if (!AskDirectoryWorker(ctx, prompt, root, initial, caption, flags, &output)) output.clear();
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
  }
  // After an error no result is stored here; a 0 answer without an error stores the empty text.
  if (!ctx->ErrorNumber) StoreWide(ctx, result, output);
}
