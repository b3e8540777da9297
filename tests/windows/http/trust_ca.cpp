// nerova-trust-ca: makes a test certificate authority trusted by Windows'
// own verifier (WinHTTP, Schannel) in the current user's ROOT store.
//
//   nerova-trust-ca [--remove] <ca.pem | ca.der>
//
// Meant for a Wine prefix of the tests (certutil does not work in Wine 8); on
// a real Windows the user is asked to confirm. With --remove the certificate
// leaves the store again (absent already is fine). Exit status 0 once the
// store is as asked, 2 on a usage error, 1 on any other failure.
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int failed(const char* what) {
  std::fprintf(stderr, "nerova-trust-ca: %s (error %lu)\n", what, GetLastError());
  return 1;
}

// The DER bytes of the first certificate of a PEM file, or the file as it is.
bool to_der(const std::vector<BYTE>& file, std::vector<BYTE>& der) {
  const std::string text(file.begin(), file.end());
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    der = file;
    return !der.empty();
  }
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                            CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  der.resize(size);
  return CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
         size > 0;
}

int remove_from(std::vector<BYTE>& der) {
  PCCERT_CONTEXT wanted =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (wanted == nullptr) return failed("not a certificate");
  BYTE hash[20] = {};
  DWORD size = sizeof(hash);
  const BOOL hashed =
      CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, hash, &size);
  CertFreeCertificateContext(wanted);
  if (!hashed) return failed("cannot hash the certificate");
  // The store keeps each certificate under a key named by its SHA-1 hash.
  // (Wine 8 neither finds it again by CERT_FIND_EXISTING nor deletes it
  // through the system store, so the key goes directly.)
  std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
  constexpr wchar_t HEX[] = L"0123456789ABCDEF";
  for (DWORD i = 0; i < size; ++i) {
    key += HEX[hash[i] >> 4];
    key += HEX[hash[i] & 0x0F];
  }
  const LSTATUS deleted = RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    SetLastError(static_cast<DWORD>(deleted));
    return failed("the store kept the certificate");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool remove = argc == 3 && std::string(argv[1]) == "--remove";
  if (argc != 2 && !remove) {
    std::fprintf(stderr, "usage: nerova-trust-ca [--remove] <certificate.pem|certificate.der>\n");
    return 2;
  }
  std::ifstream in(argv[argc - 1], std::ios::binary);
  const std::vector<BYTE> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return failed("cannot read the certificate file");
  std::vector<BYTE> der;
  if (!to_der(file, der)) return failed("not a PEM or DER certificate");
  if (remove) return remove_from(der);

  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) return failed("cannot open the ROOT store");
  PCCERT_CONTEXT added = nullptr;
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                   static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, &added);
  const int status = ok ? 0 : failed("the store refused the certificate");
  if (added != nullptr) CertFreeCertificateContext(added);
  CertCloseStore(store, 0);
  return status;
}
