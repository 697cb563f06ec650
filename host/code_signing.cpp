/*
 * Signs files with a code-signing certificate of the current user's store, finds the signer
 * certificate inside a signed file, and gives a store certificate a friendly name. Both signing
 * calls take one path: SplitRequest cuts the request into fields, the field count and system are
 * checked, a system library is loaded, OpenStoreAndCertificate finds the certificate, and the API
 * records are filled from the fields. They begin with the commercial attribute and try once more
 * with the individual one on NEEDS_OTHER_ATTRIBUTE. Handles live in a SigningResources object, so
 * a return at any stage gives them back.
 */
#include "host/code_signing.h"
#include "engine/error_numbers.h"
#include <wincrypt.h>
#include <prsht.h>
#include <cryptuiapi.h>
#include <cstdio>
#include <cstring>
#include "engine/error_report.h"
#include "engine/process_state.h"

namespace {

constexpr DWORD ENCODINGS = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr HRESULT NEEDS_OTHER_ATTRIBUTE = HRESULT(0x80028CA0);
constexpr const char *CODE_SIGNING_USAGE = "1.3.6.1.5.5.7.3.3";
constexpr int FIELD_UNITS = 257;   // 256 characters and a terminator

// The TAB-separated fields of a request, each converted to UTF-16 (at most 256 characters).
struct RequestFields {
  wchar_t field[8][FIELD_UNITS] = {};
  int count = 0;
};

// The count goes on past the eight stored fields, so the callers' exact count check also refuses a
// request with too many. An empty or null request still counts as one empty field.
void SplitRequest(const char *request, RequestFields &out) {
  const char *p = request ? request : "";
  for (;;) {
    const char *end = strchr(p, '\t');
    size_t n = end ? size_t(end - p) : strlen(p);
    if (out.count < 8) {
      // Zero-filled, and at most 256 bytes are copied in, so the piece stays terminated even when
      // the field is cut.
      char piece[FIELD_UNITS] = {};
      memcpy(piece, p, n < FIELD_UNITS - 1 ? n : FIELD_UNITS - 1);
      MultiByteToWideChar(CP_ACP, 0, piece, -1, out.field[out.count], FIELD_UNITS);
    }
    ++out.count;
    if (!end) break;
    p = end + 1;
  }
}

// Optional fields arrive as empty text, while the signing calls take a null pointer for an absent
// value.
const wchar_t *OrNull(const wchar_t *text) { return *text ? text : nullptr; }

// What an operation holds: closed, released and freed on every way out.
struct SigningResources {
  HMODULE library = nullptr;
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT cert = nullptr;
  // The certificate goes before the store it came from, and the library last, because function
  // pointers taken from it are valid only while it is loaded. Null members are skipped, which lets
  // an operation leave after any step.
  ~SigningResources() {
    if (cert) CertFreeCertificateContext(cert);
    if (store) CertCloseStore(store, 0);
    if (library) FreeLibrary(library);
  }
};

// The default code is read at the place of the call, so LogFailure must directly follow the failed
// system call; a call in between could change the last error. The 0 it returns serves its callers
// as their own failure answer, and it is computed before their SigningResources is destroyed.
int LogFailure(BDS *ctx, const char *operation, DWORD code = GetLastError()) {
  LogApiError(ctx, code, operation, 1);
  return 0;
}

HCERTSTORE OpenUserStore() {
  // The existing-store flag makes the call fail when the store is missing instead of creating an
  // empty one.
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, ENCODINGS, 0,
                       CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"My");
}

// The enhanced key usage holds the code-signing identifier or allows every use.
bool HasCodeSigningUsage(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  // The first call only asks for the size. If it fails because no usage is recorded, the
  // certificate is not restricted and counts as fit for signing code.
  if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size)) return GetLastError() == DWORD(CRYPT_E_NOT_FOUND);
  auto *usage = static_cast<CERT_ENHKEY_USAGE *>(LocalAlloc(LPTR, size));
  if (!usage) return false;
  bool found = false;
  if (CertGetEnhancedKeyUsage(cert, 0, usage, &size)) {
    // An empty list has two meanings: with CRYPT_E_NOT_FOUND as last error every use is allowed,
    // otherwise none is. The last error must therefore be read before any other system call.
    found = usage->cUsageIdentifier == 0 && GetLastError() == DWORD(CRYPT_E_NOT_FOUND);
    for (DWORD i = 0; i < usage->cUsageIdentifier && !found; ++i)
      found = !strcmp(usage->rgpszUsageIdentifier[i], CODE_SIGNING_USAGE);
  }
  LocalFree(usage);
  return found;
}

// The hash buffer must hold 20 bytes; n goes in as that capacity and comes back as the length
// written.
bool Sha1Of(PCCERT_CONTEXT cert, uint8_t *hash, DWORD *n) {
  *n = 20;
  return CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, n) && *n <= 20;
}

// The first store certificate whose friendly name is the name and that may sign code.
PCCERT_CONTEXT FindSigningCertificate(HCERTSTORE store, const wchar_t *name) {
  PCCERT_CONTEXT c = nullptr;
  // The enumeration frees the context passed back to it, so continue leaks nothing. A context
  // returned from inside the loop belongs to the caller, and a finished loop leaves none to free.
  while ((c = CertEnumCertificatesInStore(store, c))) {
    wchar_t friendly[FIELD_UNITS] = {};
    DWORD size = sizeof friendly;
    // Certificates without a friendly name are passed over, and so are those whose name is longer
    // than 256 characters, because the property does not fit the buffer.
    if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, friendly, &size)) continue;
    if (!lstrcmpiW(friendly, name) && HasCodeSigningUsage(c)) return c;
  }
  return nullptr;
}

// Opens the store and finds the request's certificate; false after logging the failure.
bool OpenStoreAndCertificate(BDS *ctx, SigningResources &r, const wchar_t *name, const char *storeText) {
  r.store = OpenUserStore();
  if (!r.store) return LogFailure(ctx, storeText);
  r.cert = FindSigningCertificate(r.store, name);
  // The code is given explicitly because a search that ends without a match has no failed call
  // whose last error would fit.
  if (!r.cert) return LogFailure(ctx, "Specified certificate not found", DWORD(CRYPT_E_NOT_FOUND));
  return true;
}

// ---- SignerSignEx2's records (mssign32) ----

struct SignerFileInfo {
  // The records are handed to mssign32 as raw memory: the order and types of their fields are
  // fixed, and cbSize must hold the size of the record itself.
  DWORD cbSize;
  LPCWSTR fileName;
  HANDLE file;
};
struct SignerSubjectInfo {
  DWORD cbSize;
  DWORD *index;
  DWORD choice;   // 1: a file
  SignerFileInfo *fileInfo;
};
struct SignerCertStoreInfo {
  DWORD cbSize;
  PCCERT_CONTEXT signingCert;
  DWORD policy;   // 2: the whole chain
  HCERTSTORE store;
};
struct SignerCert {
  DWORD cbSize;
  DWORD choice;   // 2: from a store
  SignerCertStoreInfo *storeInfo;
  HWND window;
};
struct SignerAttrAuthcode {
  DWORD cbSize;
  BOOL commercial;
  BOOL individual;
  LPCWSTR name;
  LPCWSTR info;
};
struct SignerSignatureInfo {
  DWORD cbSize;
  ALG_ID hash;
  DWORD attributeChoice;   // 1: Authenticode attributes
  SignerAttrAuthcode *authcode;
  PCRYPT_ATTRIBUTES authenticated;
  PCRYPT_ATTRIBUTES unauthenticated;
};
struct SignerContext {
  // The library allocates this record, so it must go back through SignerFreeSignerContext and not
  // through our own heap.
  DWORD cbSize;
  DWORD cbBlob;
  BYTE *blob;
};
using SignerSignEx2Fn = HRESULT(WINAPI *)(DWORD, SignerSubjectInfo *, SignerCert *, SignerSignatureInfo *, void *,
                                          DWORD, PCSTR, PCWSTR, PCRYPT_ATTRIBUTES, void *, SignerContext **, void *,
                                          void *);
using SignerFreeFn = HRESULT(WINAPI *)(SignerContext *);
constexpr DWORD TIMESTAMP_RFC3161 = 2;

// The time-stamp hash's identifier, or null when the name is unknown.
const char *TimestampHashOid(const wchar_t *name) {
  // Names are compared without regard to case, so "sha384" is found too. The identifiers are
  // string literals and stay valid after this local table is gone.
  struct Hash {
    const wchar_t *name;
    const char *oid;
  } const hashes[] = {{L"", szOID_NIST_sha256},        {L"SHA1", szOID_OIWSEC_sha1},
                      {L"SHA256", szOID_NIST_sha256},  {L"SHA384", szOID_NIST_sha384},
                      {L"SHA512", szOID_NIST_sha512}};
  for (const Hash &h : hashes)
    if (!lstrcmpiW(name, h.name)) return h.oid;
  return nullptr;
}

// The signature hash follows the certificate's CNG signature-hash property.
ALG_ID SignatureHash(PCCERT_CONTEXT cert) {
  wchar_t text[64] = {};
  // One character is held back from the 64, so the text stays terminated whatever the property
  // contains: 128 - 2 = 126 bytes are offered.
  DWORD size = sizeof text - sizeof(wchar_t);
  if (!CertGetCertificateContextProperty(cert, CERT_SIGN_HASH_CNG_ALG_PROP_ID, text, &size)) return CALG_SHA_256;
  // The property names the key and the hash together, such as "RSA/SHA384", so the hash is
  // searched for inside the text; that example gives CALG_SHA_384. A missing property or an
  // unlisted hash gives SHA-256.
  if (wcsstr(text, L"MD5")) return CALG_MD5;
  if (wcsstr(text, L"SHA1")) return CALG_SHA1;
  if (wcsstr(text, L"SHA384")) return CALG_SHA_384;
  if (wcsstr(text, L"SHA512")) return CALG_SHA_512;
  return CALG_SHA_256;
}

}  // namespace

// The bytes 0A FF become "0AFF" with twoDigits and "AFF" without. Size 41 holds any 20-byte hash
// in both forms; a smaller buffer gets a cut but terminated text, and size 0 is left untouched.
void ThumbprintText(const uint8_t *hash, size_t n, bool twoDigits, char *out, size_t size) {
  if (!size) return;
  out[0] = 0;
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    int wrote = snprintf(out + used, size - used, twoDigits ? "%02X" : "%X", hash[i]);
    if (wrote < 0 || size_t(wrote) >= size - used) break;
    used += size_t(wrote);
  }
}

int SignFileWizard(BDS *ctx, const char *request) {
  RequestFields f;
  SplitRequest(request, f);
  // Empty optional fields still need their TABs: a file and a certificate name alone must be
  // followed by three more TABs to make five fields.
  if (f.count != 5) {
    ctx->ErrorNumber = ERR_BAD_VALUE;
    return 0;
  }
  if (!Os().nt51 && !Os().nt6 && !Os().major7) {
    ctx->ErrorNumber = ERR_NOT_SUPPORTED_ON_PLATFORM;
    return 0;
  }
  SigningResources r;
  r.library = LoadLibraryA("CRYPTUI.DLL");
  if (!r.library) return LogFailure(ctx, "Error loading CRYPTUI.DLL");
  using WizardFn = BOOL(WINAPI *)(DWORD, HWND, LPCWSTR, PCCRYPTUI_WIZ_DIGITAL_SIGN_INFO,
                                  PCCRYPTUI_WIZ_DIGITAL_SIGN_CONTEXT *);
  auto wizard = reinterpret_cast<WizardFn>(GetProcAddress(r.library, "CryptUIWizDigitalSign"));
  if (!wizard) return LogFailure(ctx, "Error getting function pointer");
  if (!OpenStoreAndCertificate(ctx, r, f.field[1], "Error opening certificate store")) return 0;
  // Zeroing the records first leaves the members not set below null or 0, which the call reads as
  // not given.
  CRYPTUI_WIZ_DIGITAL_SIGN_EXTENDED_INFO extended = {};
  extended.dwSize = sizeof extended;
  extended.dwAttrFlags = CRYPTUI_WIZ_DIGITAL_SIGN_COMMERCIAL;
  extended.pwszDescription = OrNull(f.field[2]);
  extended.pwszMoreInfoLocation = OrNull(f.field[3]);
  CRYPTUI_WIZ_DIGITAL_SIGN_INFO info = {};
  info.dwSize = sizeof info;
  info.dwSubjectChoice = CRYPTUI_WIZ_DIGITAL_SIGN_SUBJECT_FILE;
  info.pwszFileName = f.field[0];
  info.dwSigningCertChoice = CRYPTUI_WIZ_DIGITAL_SIGN_CERT;
  info.pSigningCertContext = r.cert;
  info.pwszTimestampURL = OrNull(f.field[4]);
  info.dwAdditionalCertChoice = CRYPTUI_WIZ_DIGITAL_SIGN_ADD_CHAIN;
  info.pSignExtInfo = &extended;
  // The null last argument means no signing context is returned, so there is nothing to free after
  // a success.
  if (wizard(CRYPTUI_WIZ_NO_UI, nullptr, nullptr, &info, nullptr)) return 1;
  if (HRESULT(GetLastError()) == NEEDS_OTHER_ATTRIBUTE) {
    // The info record points to this one, so changing the flag here is enough for the second try.
    extended.dwAttrFlags = CRYPTUI_WIZ_DIGITAL_SIGN_INDIVIDUAL;
    if (wizard(CRYPTUI_WIZ_NO_UI, nullptr, nullptr, &info, nullptr)) return 1;
  }
  return LogFailure(ctx, "Error signing file");
}

int FindFileSignerCertificate(BDS *ctx, const char *file, char *out, size_t size) {
  // The output is emptied before anything can fail, so a caller that ignores the answer still
  // finds a terminated text.
  if (size) out[0] = 0;
  wchar_t path[MAX_PATH + 1] = {};
  MultiByteToWideChar(CP_ACP, 0, file ? file : "", -1, path, MAX_PATH + 1);
  SigningResources r;
  // The query gathers the certificates embedded in the file into a temporary store, which r
  // closes. These can include issuers as well as the signer, hence the selection below.
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_ALL, CERT_QUERY_FORMAT_FLAG_ALL, 0,
                        nullptr, nullptr, nullptr, &r.store, nullptr, nullptr))
    return LogFailure(ctx, "Error opening certificate store");
  PCCERT_CONTEXT c = nullptr;
  FILETIME latest = {};
  uint8_t best[20];
  DWORD bestSize = 0;
  while ((c = CertEnumCertificatesInStore(r.store, c))) {
    uint8_t hash[20];
    DWORD n;
    if (!Sha1Of(c, hash, &n) || !HasCodeSigningUsage(c)) continue;
    // A zero bestSize means no candidate yet, so the first one is taken without a comparison. With
    // equal start times the earlier one in the store stays.
    if (bestSize && CompareFileTime(&c->pCertInfo->NotBefore, &latest) <= 0) continue;
    latest = c->pCertInfo->NotBefore;
    memcpy(best, hash, n);
    bestSize = n;
  }
  if (!bestSize) return LogFailure(ctx, "Signing certificate not found in file", DWORD(CRYPT_E_NOT_FOUND));
  ThumbprintText(best, bestSize, true, out, size);
  return 1;
}

int SetCertificateProperty(BDS *ctx, const char *thumbprint, const char *friendlyName) {
  SigningResources r;
  r.store = OpenUserStore();
  if (!r.store) return LogFailure(ctx, "Error opening certificate store");
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(r.store, c))) {
    uint8_t hash[20];
    DWORD n;
    if (!Sha1Of(c, hash, &n)) continue;
    char two[CERT_THUMBPRINT_TEXT], one[CERT_THUMBPRINT_TEXT];
    ThumbprintText(hash, n, true, two, sizeof two);
    ThumbprintText(hash, n, false, one, sizeof one);
    // Leaving by break keeps c alive, while a search that runs to the end leaves it null; the
    // check after the loop relies on that.
    if (!lstrcmpiA(thumbprint, two) || !lstrcmpiA(thumbprint, one)) break;
  }
  if (!c) return LogFailure(ctx, "Specified certificate not found", DWORD(CRYPT_E_NOT_FOUND));
  // The enumeration will not free this context any more, so it is handed to r.
  r.cert = c;
  wchar_t name[1281];
  MultiByteToWideChar(CP_ACP, 0, friendlyName ? friendlyName : "", -1, name, 1281);
  name[1280] = 0;
  // The blob length is in bytes and includes the terminator: "Test" gives (4 + 1) * 2 = 10.
  CRYPT_DATA_BLOB blob = {DWORD((wcslen(name) + 1) * sizeof(wchar_t)), reinterpret_cast<BYTE *>(name)};
  if (!CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob))
    return LogFailure(ctx, "Error changing certificate property");
  return 1;
}

int SignFileSignerEx2(BDS *ctx, const char *request) {
  RequestFields f;
  SplitRequest(request, f);
  if (f.count != 6) {
    ctx->ErrorNumber = ERR_BAD_VALUE;
    return 0;
  }
  // The hash name is checked before any system work, and also when the request has no time-stamp
  // URL.
  const char *timestampOid = TimestampHashOid(f.field[5]);
  if (!timestampOid) {
    ctx->ErrorNumber = ERR_BAD_VALUE;
    AddMoreErrorInfoA(ctx, "Timestamp hash algorithm is unknown");
    return 0;
  }
  if (!Os().nt62) return LogFailure(ctx, "Request not supported on this version of Windows", ERROR_NOT_SUPPORTED);
  SigningResources r;
  r.library = LoadLibraryA("Mssign32.Dll");
  if (!r.library) return LogFailure(ctx, "Failed to load Mssign32.Dll");
  auto sign = reinterpret_cast<SignerSignEx2Fn>(GetProcAddress(r.library, "SignerSignEx2"));
  auto freeContext = reinterpret_cast<SignerFreeFn>(GetProcAddress(r.library, "SignerFreeSignerContext"));
  // Both functions are required before signing starts, since a context made by the first can be
  // released only by the second.
  if (!sign || !freeContext) return LogFailure(ctx, "Failed to retrieve function pointer");
  if (!OpenStoreAndCertificate(ctx, r, f.field[1], "Failed to open certificate store")) return 0;
  SignerFileInfo file = {sizeof file, f.field[0], nullptr};
  DWORD index = 0;
  SignerSubjectInfo subject = {sizeof subject, &index, 1, &file};
  SignerCertStoreInfo storeInfo = {sizeof storeInfo, r.cert, 2, r.store};
  SignerCert cert = {sizeof cert, 2, &storeInfo, nullptr};
  SignerAttrAuthcode authcode = {sizeof authcode, TRUE, FALSE, OrNull(f.field[2]), OrNull(f.field[3])};
  SignerSignatureInfo signature = {sizeof signature, SignatureHash(r.cert), 1, &authcode, nullptr, nullptr};
  const wchar_t *timestampUrl = OrNull(f.field[4]);
  // The lambda captures by reference and the records point to one another, so a change to authcode
  // between two attempts reaches the library. Those records must stay in scope until the last
  // attempt is over.
  auto attempt = [&] {
    SignerContext *made = nullptr;
    HRESULT hr = sign(0, &subject, &cert, &signature, nullptr, timestampUrl ? TIMESTAMP_RFC3161 : 0,
                      timestampUrl ? timestampOid : nullptr, timestampUrl, nullptr, nullptr, &made, nullptr, nullptr);
    // The signature is written to the file itself; the returned context is not used and is freed
    // after each attempt.
    if (made) freeContext(made);
    return hr;
  };
  HRESULT hr = attempt();
  if (hr == NEEDS_OTHER_ATTRIBUTE) {
    authcode.commercial = FALSE;
    authcode.individual = TRUE;
    hr = attempt();
  }
  // The function reports through its HRESULT, where negative means failure, so that value is
  // logged and not the last error.
  if (hr < 0) return LogFailure(ctx, "File signing failed", DWORD(hr));
  return 1;
}
