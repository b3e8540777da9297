#include "runtime_setup/win32/authenticode.hpp"

// wintrust.h and softpub.h need windows.h first.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>

namespace nerova::runtime_setup {

namespace {

constexpr wchar_t MICROSOFT[] = L"Microsoft Corporation";

std::wstring subject_attribute(PCCERT_CONTEXT certificate, const char* oid) {
  // CertGetNameStringW reports sizes in characters, terminator included.
  const DWORD size =
      CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(size, L'\0');
  CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), text.data(),
                     size);
  text.resize(size - 1);
  return text;
}

std::string hex(LONG status) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

std::string describe(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE:
      return "the file carries no signature (" + hex(status) + ")";
    case TRUST_E_BAD_DIGEST:
      return "the file was changed after it was signed (" + hex(status) + ")";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
      return "the signature does not chain to a trusted root (" + hex(status) + ")";
    case CERT_E_EXPIRED:
      return "the signing certificate has expired (" + hex(status) + ")";
    case CERT_E_REVOKED:
      return "the signing certificate was revoked (" + hex(status) + ")";
    case CERT_E_REVOCATION_FAILURE:
      return "the revocation of the signing certificate could not be checked (" + hex(status) + ")";
    default:
      return "the signature was refused (" + hex(status) + ")";
  }
}

// Ends a verification begun with WTD_STATEACTION_VERIFY, however it went.
class TrustState {
 public:
  TrustState(WINTRUST_DATA& data, GUID action) : m_data(data), m_action(action) {}
  TrustState(const TrustState&) = delete;
  TrustState& operator=(const TrustState&) = delete;
  ~TrustState() {
    m_data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
  }

 private:
  WINTRUST_DATA& m_data;
  GUID m_action;
};

}  // namespace

Result<Signer> verify_authenticode(HANDLE file, const std::wstring& path) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof(file_info);
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;

  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  // Every certificate of the chain is checked for revocation except the
  // root, which is trusted as the store holds it.
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window: never ask the user anything.
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  TrustState state(data, action);
  if (status != ERROR_SUCCESS) return fail_system(static_cast<int>(status), describe(status));

  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
  CRYPT_PROVIDER_SGNR* signer =
      provider == nullptr ? nullptr : WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
      signer->pasCertChain[0].pCert == nullptr) {
    return fail_system(static_cast<int>(TRUST_E_NO_SIGNER_CERT),
                       "the signature names no signing certificate");
  }
  const PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
  return Signer{subject_attribute(certificate, szOID_COMMON_NAME),
                subject_attribute(certificate, szOID_ORGANIZATION_NAME)};
}

bool is_microsoft(const Signer& signer) {
  return signer.common_name == MICROSOFT && signer.organization == MICROSOFT;
}

}  // namespace nerova::runtime_setup
