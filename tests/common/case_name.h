// Turns a table case's description into a test name GoogleTest accepts.
#pragma once

#include <cctype>
#include <string>

inline std::string CaseName(std::string description) {
  for (char& character : description) {
    if (!std::isalnum(static_cast<unsigned char>(character))) character = '_';
  }
  return description;
}

// Name generator for INSTANTIATE_TEST_SUITE_P over cases with a `what` member.
struct CaseNameOfWhat {
  template <typename Info>
  std::string operator()(const Info& instance) const {
    return CaseName(instance.param.what);
  }
};
