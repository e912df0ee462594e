// Reading --cacert's file into the roots the client trusts.
#include "tools/cacert_option.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fetch/tls_stream.h"

namespace {

// The roots live as long as the run: the client reads them on every pass.
std::string Roots;

bool ReadWholeFile(const char* path, std::string* text, std::string* problem) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    *problem = std::strerror(errno);
    return false;
  }
  char piece[4096];
  size_t count = 0;
  while ((count = std::fread(piece, 1, sizeof piece, file)) > 0) text->append(piece, count);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) *problem = "it could not be read";
  return !failed;
}

// A begin line with an end line after it; the session reads the blocks themselves.
bool HoldsPemCertificate(const std::string& text) {
  size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  return begin != std::string::npos &&
         text.find("-----END CERTIFICATE-----", begin) != std::string::npos;
}

}  // namespace

bool TrustOnlyCertificatesOf(const char* path, std::string* problem) {
  std::string text;
  if (!ReadWholeFile(path, &text, problem)) return false;
  if (!HoldsPemCertificate(text)) {
    *problem = "it holds no PEM certificate (-----BEGIN CERTIFICATE-----)";
    return false;
  }
  Roots = text;
  FetchTlsRoots = Roots.c_str();
  FetchTlsRootsLength = Roots.size();
  return true;
}
