// The README's list of the builtins that cannot run yet, made from the dispatch table: every row
// that names a missing handler, by area, in id order within each area.
#pragma once
#include <string>
#include <vector>
#include "engine/dispatch.h"
#include "engine/keywords.h"

inline constexpr const char *MISSING_BUILTINS_BEGIN = "<!-- missing-builtins -->";
inline constexpr const char *MISSING_BUILTINS_END = "<!-- /missing-builtins -->";

// The text between the markers (the marker lines excluded), each line ending in "\n".
inline std::string MissingBuiltinsMarkdown() {
  constexpr size_t WIDTH = 100;
  std::vector<std::vector<std::string>> byArea(size_t(Area::Host) + 1);
  size_t total = 0;
  for (const DispatchRow &row : AllDispatchRows()) {
    if (!row.missing) continue;
    std::string name = KeywordSourceList[row.id].name;
    if (row.ansi || row.wide) name += " (" + std::string(row.ansi ? "Unicode" : "ANSI") + " calls)";
    byArea[size_t(row.area)].push_back(name);
    ++total;
  }
  std::string out = "The builtins whose handlers are not built yet stop a script with error 3046 (" +
                    std::to_string(total) + " of them,\nby area). The list is made from the dispatch table: " +
                    "tests/unit/dispatch_rows_test.cpp checks it,\nand rewrites it when run with " +
                    "QOR_UPDATE_README=1.\n\n";
  for (size_t a = 0; a < byArea.size(); ++a) {
    if (byArea[a].empty()) continue;
    std::string line = "- " + std::string(AreaName(Area(a))) + " (" + std::to_string(byArea[a].size()) + "):";
    for (size_t i = 0; i < byArea[a].size(); ++i) {
      std::string word = " " + byArea[a][i] + (i + 1 < byArea[a].size() ? "," : "");
      if (line.size() + word.size() > WIDTH) {
        out += line + "\n";
        line = " ";
      }
      line += word;
    }
    out += line + "\n";
  }
  return out;
}
