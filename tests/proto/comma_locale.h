// A locale that writes numbers with a decimal comma, in force while the object lives, for
// tests that device and file formats do not follow the user's locale.
#pragma once

#include <clocale>
#include <cstring>
#include <string>

class tCommaLocale {
 public:
  // `category` is LC_NUMERIC or LC_ALL.
  explicit tCommaLocale(int category = LC_NUMERIC) : m_category(category) {
    const char* previous = std::setlocale(category, nullptr);
    m_previous = previous != nullptr ? previous : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
      if (std::setlocale(category, name) != nullptr &&
          std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
        m_active = true;
        return;
      }
    }
    std::setlocale(category, m_previous.c_str());
  }
  ~tCommaLocale() { std::setlocale(m_category, m_previous.c_str()); }
  tCommaLocale(tCommaLocale const&) = delete;
  tCommaLocale& operator=(tCommaLocale const&) = delete;

  // False when no such locale is installed: the test has nothing to check then.
  bool active() const { return m_active; }

 private:
  int m_category;
  std::string m_previous;
  bool m_active = false;
};
