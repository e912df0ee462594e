// Reading --cacert's file into the roots the client trusts.
#include "tools/cacert_option.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fetch/tls_stream.h"

namespace {

// The roots live as long as the run: the client reads them on every pass.
std::string Roots;

bool ReadWholeFile(const char* path, std::string* text, std::string* problem) {
  // Growing text may run out of memory: the file is closed on that way out too.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (file == nullptr) {
    *problem = std::strerror(errno);
    return false;
  }
  char piece[4096];
  size_t count = 0;
  while ((count = std::fread(piece, 1, sizeof piece, file.get())) > 0) text->append(piece, count);
  const bool failed = std::ferror(file.get()) != 0;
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
