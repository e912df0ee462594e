// The location form checked byte by byte, in the order the build checks it, so that a
// location gets the same reason from both (tests/check/location_form_check.py holds them
// to it).
#include "tools/location_form.h"

#include <cstring>

namespace {

const char* const SchemeProblem = "the location has a scheme; give it without";

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpaceOrControl(unsigned char c) { return c <= ' ' || c == 127; }
bool IsSchemeCharacter(char c) {
  return IsLetter(c) || IsDigit(c) || c == '+' || c == '.' || c == '-';
}
bool IsHostCharacter(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '-';
}

// What follows a leading "http://" (in any case, as schemes are compared), or all of text.
const char* AfterPlainHttp(const char* text) {
  const char* plain = "http://";
  size_t index = 0;
  for (; plain[index] != '\0'; ++index) {
    char c = text[index];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != plain[index]) return text;
  }
  return text + index;
}

bool HoldsSpaceOrControl(const char* text) {
  for (; *text != '\0'; ++text) {
    if (IsSpaceOrControl(static_cast<unsigned char>(*text))) return true;
  }
  return false;
}

// A letter, then letters, digits, "+", "." or "-", then "://".
bool StartsWithScheme(const char* text) {
  if (!IsLetter(*text)) return false;
  const char* end = text + 1;
  while (IsSchemeCharacter(*end)) ++end;
  return std::strncmp(end, "://", 3) == 0;
}

bool IsHostName(const char* name, size_t length) {
  for (size_t index = 0; index < length; ++index) {
    if (!IsHostCharacter(name[index])) return false;
  }
  return length > 0;
}

// One to five digits with a value from 1 to 65535: leading zeros count as digits.
bool IsPortNumber(const char* digits, size_t length) {
  if (length == 0 || length > 5) return false;
  long value = 0;
  for (size_t index = 0; index < length; ++index) {
    if (!IsDigit(digits[index])) return false;
    value = value * 10 + (digits[index] - '0');
  }
  return value >= 1 && value <= 65535;
}

// The parts after the checks of the whole text: host[:port] before the first "/", the
// path from it on.
const char* AuthorityProblem(const char* location, const char* slash) {
  if (std::strcmp(slash, "/") == 0) return "the location has no path after the host";
  const size_t authority = static_cast<size_t>(slash - location);
  const char* colon = static_cast<const char*>(std::memchr(location, ':', authority));
  const size_t hostLength = colon != nullptr ? static_cast<size_t>(colon - location) : authority;
  if (hostLength == 0) return "the location has an empty host";
  if (!IsHostName(location, hostLength)) return "the host holds characters no host name has";
  if (colon != nullptr && !IsPortNumber(colon + 1, static_cast<size_t>(slash - colon - 1))) {
    return "the port is not a number from 1 to 65535";
  }
  return nullptr;
}

}  // namespace

const char* LocationFormProblem(const char* location) {
  // https:// alone, as written, puts the module on TLS; the rest of the form is the same.
  if (std::strncmp(location, "https://", 8) == 0) location += 8;
  if (*location == '\0') return "the location is empty";
  if (HoldsSpaceOrControl(location)) return "the location holds a space or a control byte";
  if (StartsWithScheme(location)) return SchemeProblem;
  if (std::strpbrk(location, "\"\\") != nullptr) return "the location holds a quote or a backslash";
  if (std::strchr(location, ';') != nullptr) return "the location holds a semicolon";
  const char* slash = std::strchr(location, '/');
  if (slash == nullptr) return "the location has no path";
  return AuthorityProblem(location, slash);
}

const char* ListUrlProblem(const char* url) {
  const char* location = AfterPlainHttp(url);
  const char* problem = LocationFormProblem(location);
#ifndef WATCHLIST_FETCH_TLS
  // The plain client would fetch an https:// location over plain HTTP: it is a scheme the
  // tool cannot read, as every other one.
  if (problem == nullptr && std::strncmp(location, "https://", 8) == 0) problem = SchemeProblem;
#endif
  if (problem == SchemeProblem) {
#ifndef WATCHLIST_FETCH_TLS
    // The module speaks plain HTTP alone: http:// is the one scheme a URL may carry.
    return "the location has a scheme other than http://; give it without";
#else
    return "the location has a scheme other than http:// or https://; give it without";
#endif
  }
  return problem;
}
