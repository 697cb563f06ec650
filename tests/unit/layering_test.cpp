// The layering of the sources, checked over their include lines: the engine core uses of the areas
// (builtins, dialogs, COM, host) only the array, map and COM value headers and the request numbers;
// everything else of the areas it reaches through the dispatch, entry and shut-down code, or calls
// through its own call headers (engine/*_calls.h), which the areas answer. README: "Layers".
#include <gtest/gtest.h>
#include <windows.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The folder of the sources, as this file was compiled from.
std::string SourceRoot() {
  std::string source = __FILE__;
  for (char &c : source)
    if (c == '\\') c = '/';
  return source.substr(0, source.rfind("tests/unit/"));
}

std::string ReadSource(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in && path[0] == '/') in.open("Z:" + path, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  return whole.str();
}

std::vector<std::string> EngineFiles() {
  std::vector<std::string> names;
  std::string pattern = SourceRoot() + "engine/*";
  if (pattern[0] == '/') pattern = "Z:" + pattern;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

// The quoted includes of a text.
std::vector<std::string> Includes(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 10, "#include \"") != 0) continue;
    size_t begin = at + 10, end = line.find('"', begin);
    if (end != std::string::npos) out.push_back(line.substr(begin, end - begin));
  }
  return out;
}

bool OfAnArea(const std::string &header) {
  for (const char *area : {"builtins/", "dialogs/", "com/", "host/"})
    if (header.rfind(area, 0) == 0) return true;
  return false;
}

// The edge of the engine: the builtins' dispatch, the exports' entry and the shut-down.
const std::set<std::string> kEdge = {"dispatch.cpp", "dispatch.h", "dispatch_rows.inc", "inline_builtins.cpp",
                                     "inline_builtins.h", "entry.cpp", "entry.h", "script_run.cpp",
                                     "shutdown.cpp", "shutdown.h"};

// The areas' headers that the whole engine may use: the values it is made of, and the request
// numbers it shares with the hosts (names only).
const std::set<std::string> kValueHeaders = {"builtins/data/arrays.h", "builtins/data/array_shape.h",
                                             "builtins/data/maps.h", "com/com_values.h", "com/variant_arrays.h",
                                             "com/variant_compare.h", "host/request_numbers.h"};

TEST(Layering, TheEngineCoreUsesOfTheAreasOnlyTheirValueHeaders) {
  const std::vector<std::string> files = EngineFiles();
  ASSERT_GT(files.size(), 40u) << "the engine's sources are not found under " << SourceRoot();
  std::set<std::string> crossings;
  for (const std::string &name : files) {
    if (kEdge.count(name)) continue;
    for (const std::string &header : Includes(ReadSource(SourceRoot() + "engine/" + name)))
      if (OfAnArea(header) && !kValueHeaders.count(header)) crossings.insert(name + " > " + header);
  }
  // What the engine calls of an area is declared in an engine/*_calls.h header, which the area answers.
  for (const std::string &c : crossings) ADD_FAILURE() << "crossing: " << c;
}

}  // namespace
