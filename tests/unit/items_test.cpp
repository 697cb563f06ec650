// Item lists, CSV lines and the array/text conversions through both workers.
#include "builtins/data/array_text.h"
#include "builtins/data/arrays.h"
#include "builtins/data/item_lists.h"
#include "builtins/data/maps.h"
#include "tests/unit/strings_test_cells.h"
#include <vector>

namespace {

// Runs the item list, CSV and array/text workers on the context c, for the most part giving the
// ANSI and the wide worker the same table row so that the two forms cannot drift apart. The
// wrappers in Items call Reset, copy their texts to the heap, call the worker and turn the outcome
// into plain text or "error N", which lets one expected column hold either. Reset has to come
// before a worker call, because an error left in c would be reported as the next answer. The array
// tests build their input cells by hand and release them at the end.
constexpr uint16_t BAD_DELIMITER = 1705, COUNT_CSV_LINE = 1706, HEAP_FULL = 3096;
constexpr uint16_t ARRAY_ACCESS = 1637, NOT_AN_ARRAY = 1641, ARRAY_EMPTY = 1710, BAD_DIMENSIONS = 1805,
                   NOT_STRING = 3056;

// The workers of one character form.
template <class Ch>
struct Workers;
// Both specializations need the same member names, since the wrappers in Items pick one by T::Ch.
// A worker added to one form alone fails to compile as soon as a test asks for the other.
template <>
struct Workers<char> {
  static constexpr auto Count = ItemCountA;
  static constexpr auto Extract = ItemExtractA;
  static constexpr auto Insert = ItemInsertA;
  static constexpr auto Remove = ItemRemoveA;
  static constexpr auto Replace = ItemReplaceA;
  static constexpr auto Sort = ItemSortA;
  static constexpr auto CountCsv = ItemCountCsvA;
  static constexpr auto ExtractCsv = ItemExtractCsvA;
};
template <>
struct Workers<wchar_t> {
  static constexpr auto Count = ItemCountW;
  static constexpr auto Extract = ItemExtractW;
  static constexpr auto Insert = ItemInsertW;
  static constexpr auto Remove = ItemRemoveW;
  static constexpr auto Replace = ItemReplaceW;
  static constexpr auto Sort = ItemSortW;
  static constexpr auto CountCsv = ItemCountCsvW;
  static constexpr auto ExtractCsv = ItemExtractCsvW;
};

class Items : public StringCells {
 protected:
  // The result text, or "error N" when the worker stored one.
  template <class T>
  std::string Answer() {
    // The error is looked at first because a worker can store an error and a text together, as the
    // extraction of the last CSV field from a broken line does.
    if (c->ErrorNumber) return "error " + std::to_string(c->ErrorNumber);
    return Out<T>();
  }
  template <class T>
  using W = Workers<typename T::Ch>;
  template <class T>
  const typename T::Ch *H(const char *text) {
    // Null stays null instead of becoming an empty text. The CSV workers tell the two apart: a
    // null delimiter means a comma, an empty one is an error.
    return text ? Heap<typename T::Ch>(text) : nullptr;
  }

  template <class T>
  int32_t Count(const char *list, const char *delimiter) {
    Reset();
    // The count goes back as it is and the error stays in c, so the caller has to check
    // ErrorNumber before the next wrapper resets it.
    return W<T>::Count(c, H<T>(list), H<T>(delimiter));
  }
  template <class T>
  std::string Extract(int32_t index, const char *list, const char *delimiter) {
    Reset();
    W<T>::Extract(c, &result, index, H<T>(list), H<T>(delimiter));
    return Answer<T>();
  }
  template <class T>
  std::string Insert(const char *item, int32_t index, const char *list) {
    Reset();
    W<T>::Insert(c, &result, H<T>(item), index, H<T>(list), H<T>(","));
    return Answer<T>();
  }
  template <class T>
  std::string Remove(int32_t index, const char *list) {
    Reset();
    W<T>::Remove(c, &result, index, H<T>(list), H<T>(","));
    return Answer<T>();
  }
  template <class T>
  std::string Replace(const char *item, int32_t index, const char *list) {
    Reset();
    W<T>::Replace(c, &result, H<T>(item), index, H<T>(list), H<T>(","));
    return Answer<T>();
  }
  template <class T>
  std::string Sort(const char *list, int32_t matchCase) {
    Reset();
    W<T>::Sort(c, &result, H<T>(list), H<T>(","), matchCase);
    return Answer<T>();
  }
  template <class T>
  std::string CountCsv(const char *line, const char *delimiter) {
    Reset();
    int32_t n = W<T>::CountCsv(c, H<T>(line), 0, H<T>(delimiter));
    // On an error the returned count is appended, so "error 1706 0" checks the number stored and
    // the 0 returned at once.
    return c->ErrorNumber ? "error " + std::to_string(c->ErrorNumber) + " " + std::to_string(n) : std::to_string(n);
  }
  template <class T>
  std::string ExtractCsv(int32_t index, const char *line, int32_t flags, const char *delimiter) {
    Reset();
    W<T>::ExtractCsv(c, &result, index, H<T>(line), flags, H<T>(delimiter));
    return Answer<T>();
  }
};

// An empty list has no items, but a single blank is one item and ",,," is four empty ones. An
// empty or null delimiter stands for TAB, which is why "a,b" with "" counts as 1. The delimiter is
// checked even when the list is empty, unlike in the Locate tests.
TEST_F(Items, CountAndDelimiters) {
  struct {
    const char *list, *delimiter;
    int32_t expect;
    uint16_t error;
  } cases[] = {
      {"", ",", 0, 0},        {" ", ",", 1, 0},         {",,,", ",", 4, 0},   {"a,b,c", ",", 3, 0},
      {"a\tb", "", 2, 0},     {"a\tb", nullptr, 2, 0},  {"a,b", "", 1, 0},    {"a;b", "ab", 0, BAD_DELIMITER},
      {"", "ab", 0, BAD_DELIMITER},
  };
  for (auto &k : cases) {
    EXPECT_EQ(Count<AnsiText>(k.list, k.delimiter), k.expect) << k.list;
    EXPECT_EQ(c->ErrorNumber, k.error) << k.list;
    EXPECT_EQ(Count<WideText>(k.list, k.delimiter), k.expect) << k.list;
    EXPECT_EQ(c->ErrorNumber, k.error) << k.list;
  }
}

// Items count from 1, and -1 is the last one. Index 0, other negative values and values past the
// end give an empty text without an error, the same text that an empty item gives.
TEST_F(Items, Extract) {
  struct {
    int32_t index;
    const char *list, *expect;
  } cases[] = {
      {-1, "a,b,c", "c"}, {1, "a,b,c", "a"}, {2, "a,b,c", "b"}, {0, "a,b,c", ""},   {99, "a,b,c", ""},
      {-2, "a,b,c", ""},  {2, "a,,c", ""},   {3, "a,b,", ""},   {-1, "", ""},       {1, "", ""},
      {-1, "a,b,", ""},   {1, "only", "only"},
  };
  for (auto &k : cases) {
    EXPECT_EQ(Extract<AnsiText>(k.index, k.list, ","), k.expect) << k.index << " " << k.list;
    EXPECT_EQ(Extract<WideText>(k.index, k.list, ","), k.expect) << k.index << " " << k.list;
  }
  EXPECT_EQ(Extract<AnsiText>(1, "a;b", ";;"), "error 1705");
  EXPECT_EQ(result.type, TF_INT) << "no result after an error";
}

// Item 1 again and again from where the last extraction ended takes the items in turn.
TEST_F(Items, ExtractAnswersWhereTheNextItemBegins) {
  const char *list = Heap<char>("ab,,c,");
  std::vector<std::string> items;
  const char *at = list;
  // The loop counts items instead of stopping at the terminator. In "ab,,c," the calls answer
  // offsets 3, 4, 6 and 6: after "c" the cursor is already at the end although one empty item is
  // still to come.
  for (int k = 0; k < 4; ++k) {
    Reset();
    const char *next = ItemExtractA(c, &result, 1, at, ",");
    ASSERT_NE(next, nullptr);
    items.push_back(OutA());
    at = next;
  }
  EXPECT_EQ(items, (std::vector<std::string>{"ab", "", "c", ""}));
  EXPECT_EQ(*at, 0) << "the last item ends at the list's end";
  EXPECT_EQ(ItemExtractA(c, &result, 1, list, "::"), nullptr);
}

// The comparison is case-sensitive and takes whole items, so "ab" passes over both "Ab" and "abc".
// An empty list answers 0 before the delimiter is looked at, hence no error for "" with "ab".
TEST_F(Items, Locate) {
  struct {
    const char *item, *list, *delimiter;
    int32_t expect;
    uint16_t error;
  } cases[] = {
      {"ab", "Ab,ab", ",", 2, 0}, {"", "a,,b", ",", 2, 0},    {"x", "a,b", ",", 0, 0},  {"ab", "abc,ab", ",", 2, 0},
      {"abc", "ab,abc", ",", 2, 0}, {"a", "", "ab", 0, 0},    {"a", "a", "ab", 0, BAD_DELIMITER},
      {"b", "a\tb", "", 2, 0},
  };
  for (auto &k : cases) {
    Reset();
    EXPECT_EQ(ItemLocateA(c, H<AnsiText>(k.item), H<AnsiText>(k.list), H<AnsiText>(k.delimiter)), k.expect) << k.list;
    EXPECT_EQ(c->ErrorNumber, k.error);
    Reset();
    EXPECT_EQ(ItemLocateW(c, H<WideText>(k.item), H<WideText>(k.list), H<WideText>(k.delimiter)), k.expect) << k.list;
    EXPECT_EQ(c->ErrorNumber, k.error);
  }
}

// Unlike Locate this ignores case, "A?" finding "ab". The start is an item number from 1, and 0
// finds nothing. The answer counts from the head of the list, not from the start: "a*" from item 2
// of "ab,ac" gives 2. An empty pattern matches an empty item, but "?" needs one character.
TEST_F(Items, LocateWild) {
  struct {
    const char *pattern, *list;
    int32_t start, expect;
  } cases[] = {
      {"a*", "ab,ac", 1, 1}, {"a*", "ab,ac", 2, 2}, {"a*", "ab,ac", 3, 0}, {"a*", "ab,ac", 0, 0},
      {"A?", "xa,ab", 1, 2}, {"a?", "abc,ab", 1, 2}, {"*", ",a", 1, 1},    {"", ",a", 1, 1},
      {"?", ",a", 1, 2},     {"*c", "ab,abc", 1, 2}, {"", "a", 1, 0},      {"*", "", 1, 0},
  };
  for (auto &k : cases) {
    std::string what = std::string(k.pattern) + " in " + k.list + " from " + std::to_string(k.start);
    Reset();
    EXPECT_EQ(ItemLocateWildA(c, H<AnsiText>(k.pattern), H<AnsiText>(k.list), ",", k.start), k.expect) << what;
    Reset();
    EXPECT_EQ(ItemLocateWildW(c, H<WideText>(k.pattern), H<WideText>(k.list), L",", k.start), k.expect) << what;
  }
  Reset();
  EXPECT_EQ(ItemLocateWildA(c, "*", "", "ab", 1), 0);
  EXPECT_EQ(c->ErrorNumber, 0) << "an empty list is not looked at";
  // No Reset is needed in between, because the line above has just checked that the error is still
  // 0.
  EXPECT_EQ(ItemLocateWildA(c, "*", "a", "ab", 1), 0);
  EXPECT_EQ(c->ErrorNumber, BAD_DELIMITER);
}

// An insert index names the item after which the new one goes: 0 puts it in front, and a negative
// index or one past the end appends. Remove and replace take -1 as the last item and leave the
// list unchanged for an index that names no item.
TEST_F(Items, InsertRemoveReplace) {
  struct {
    const char *item;
    int32_t index;
    // The three tables share this row type, and the item column has no use in removes.
    const char *list, *expect;
  } inserts[] = {
      {"x", 0, "a,b,c", "x,a,b,c"}, {"x", 1, "a,b,c", "a,x,b,c"}, {"x", 3, "a,b,c", "a,b,c,x"},
      {"x", -1, "a,b,c", "a,b,c,x"}, {"x", 9, "a,b,c", "a,b,c,x"}, {"x", -5, "a", "a,x"},
      {"x", 2, "a,b,", "a,b,x,"},   {"x", 0, "", "x"},           {"x", -1, "", "x"},
      {"", 1, "a,b", "a,,b"},
  }, removes[] = {
      {"", 2, "a,b,c", "a,c"}, {"", -1, "a,b,c", "a,b"}, {"", 1, "a", ""},     {"", 0, "a,b", "a,b"},
      {"", 3, "a,b", "a,b"},   {"", 1, "a,b", "b"},      {"", 3, "a,b,", "a,b"}, {"", -1, "", ""},
      {"", 2, "a,,c", "a,c"},  {"", -2, "a,b", "a,b"},
  }, replaces[] = {
      {"x", 3, "a,b,c", "a,b,x"}, {"x", 1, "a,b,c", "x,b,c"}, {"x", -1, "a,b,c", "a,b,x"}, {"x", 0, "a,b", "a,b"},
      {"x", 4, "a,b,c", "a,b,c"}, {"x", 3, "a,b,", "a,b,x"},  {"x", 1, "", ""},           {"", 2, "a,b,c", "a,,c"},
      {"xy", 1, "a", "xy"},
  };
  for (auto &k : inserts) {
    EXPECT_EQ(Insert<AnsiText>(k.item, k.index, k.list), k.expect) << k.index << " " << k.list;
    EXPECT_EQ(Insert<WideText>(k.item, k.index, k.list), k.expect) << k.index << " " << k.list;
  }
  // One delimiter goes with the removed item: the one after it for the first item, as "a,b"
  // becomes "b", and the one before it for the last, as "a,b," without item 3 becomes "a,b".
  for (auto &k : removes) {
    EXPECT_EQ(Remove<AnsiText>(k.index, k.list), k.expect) << k.index << " " << k.list;
    EXPECT_EQ(Remove<WideText>(k.index, k.list), k.expect) << k.index << " " << k.list;
  }
  // An empty list has no item to replace and stays empty, whereas inserting into it gives the item
  // alone.
  for (auto &k : replaces) {
    EXPECT_EQ(Replace<AnsiText>(k.item, k.index, k.list), k.expect) << k.index << " " << k.list;
    EXPECT_EQ(Replace<WideText>(k.item, k.index, k.list), k.expect) << k.index << " " << k.list;
  }
  Reset();
  ItemInsertW(c, &result, L"x", 1, L"a\tb", L"");
  EXPECT_EQ(OutW(), L"a\tx\tb") << "an empty delimiter is TAB";
  // The loop works because these two workers have the same signature; ItemRemoveA takes no item
  // and is called by itself below.
  for (auto bad : {&ItemInsertA, &ItemReplaceA}) {
    Reset();
    bad(c, &result, "x", 1, "a", "--");
    EXPECT_EQ(c->ErrorNumber, BAD_DELIMITER);
  }
  Reset();
  ItemRemoveA(c, &result, 1, "a", "--");
  EXPECT_EQ(c->ErrorNumber, BAD_DELIMITER);
}

// Empty items are kept and sort to the front, so the number of delimiters does not change. With
// matchCase 0 letters that differ only in case stand together, lower case first: "b,A,a,B" becomes
// "a,A,b,B" although A came before a.
TEST_F(Items, Sort) {
  struct {
    const char *list;
    int32_t matchCase;
    const char *expect;
  } cases[] = {
      {"b,,a", 1, ",a,b"}, {"c,b,a", 1, "a,b,c"}, {"", 1, ""},         {",,", 1, ",,"},
      {",", 1, ","},       {"a,b,a", 1, "a,a,b"}, {"b,a,", 1, ",a,b"}, {"B,a", 0, "a,B"},
      {"b,A,a,B", 0, "a,A,b,B"}, {"x", 0, "x"},
  };
  for (auto &k : cases) {
    EXPECT_EQ(Sort<AnsiText>(k.list, k.matchCase), k.expect) << k.list << " " << k.matchCase;
    EXPECT_EQ(Sort<WideText>(k.list, k.matchCase), k.expect) << k.list << " " << k.matchCase;
  }
  Reset();
  ItemSortA(c, &result, "b a", "  ", 1);
  EXPECT_EQ(c->ErrorNumber, BAD_DELIMITER);
}

// Twenty thousand items: the sort must not rescan the list for every item it takes.
TEST_F(Items, SortsLongListsQuickly) {
  std::string list;
  // The numbers run downwards so that the input is far from sorted, and the last item gets no
  // comma, which would add an empty item.
  for (int k = 20000; k > 0; --k) list += "item" + std::to_string(k) + (k > 1 ? "," : "");
  Reset();
  ItemSortA(c, &result, Heap<char>(list), ",", 1);
  ASSERT_EQ(c->ErrorNumber, 0);
  std::string sorted = OutA();
  EXPECT_EQ(sorted.size(), list.size());
  // The order is that of text, not of numbers: item10 and item100 come before item2.
  EXPECT_EQ(sorted.substr(0, 22), "item1,item10,item100,i");
}

TEST_F(Items, DoubleByteCharactersAreNeverSplit) {
  SetAnsiStepCodePage(932);
  // \x83\x7C is one character whose trail byte is "|".
  std::string list = std::string("a|\x83\x7C|b");
  // A scan byte by byte would take the trail byte for a delimiter too and count 4 items.
  EXPECT_EQ(ItemCountA(c, Heap<char>(list), "|"), 3);
  Reset();
  ItemExtractA(c, &result, 2, Heap<char>(list), "|");
  EXPECT_EQ(OutA(), "\x83\x7C");
  EXPECT_EQ(ItemLocateA(c, "b", Heap<char>(list), "|"), 3);
  // A double-byte character is one delimiter.
  std::string two = std::string("a\x83\x7C" "b\x83\x7C" "c");
  // The limit of one delimiter counts characters, not bytes, so these two bytes are accepted where
  // "ab" is refused.
  EXPECT_EQ(ItemCountA(c, Heap<char>(two), "\x83\x7C"), 3);
  Reset();
  ItemInsertA(c, &result, "x", 1, Heap<char>(two), "\x83\x7C");
  // The literals are broken before b and c because those letters are hex digits and would be read
  // as part of the \x7C escape; x is not one and can follow directly.
  EXPECT_EQ(OutA(), std::string("a\x83\x7Cx\x83\x7C" "b\x83\x7C" "c"));
  // Items that differ only after such a character are compared whole.
  Reset();
  ItemSortA(c, &result, Heap<char>(std::string("x\x83\x7C" "b|x\x83\x7C" "a")), "|", 1);
  EXPECT_EQ(OutA(), std::string("x\x83\x7C" "a|x\x83\x7C" "b"));
}

// A quote may open a field, after blanks too, and delimiters inside the quotes do not count. A
// quote inside an unquoted field, an unclosed one or text right after a closing quote makes the
// line invalid. Blank, quote, CR, LF, an empty text and more than one character are refused as
// delimiters with 1712.
TEST_F(Items, CountCsv) {
  struct {
    const char *line, *delimiter, *expect;
  } cases[] = {
      {"a,b,c", ",", "3"},          {"", ",", "0"},              {"a,\"b,c\",d", ",", "3"},
      {" ", ",", "1"},              {"a,", ",", "2"},            {"\"a\"\"b\"", ",", "1"},
      {"\"a\" \"b\",c", ",", "2"},  {"a\tb", "\t", "2"},         {"a;b,c", ";", "2"},
      {" \"a\" , b ", ",", "2"},    {"a,b", nullptr, "2"},
      {"\"abc", ",", "error 1706 0"}, {"ab\"c", ",", "error 1706 0"}, {"\"a\"x", ",", "error 1706 0"},
      {"a, b\"", ",", "error 1706 0"},
      {"a", " ", "error 1712 0"},   {"a", "\"", "error 1712 0"}, {"a", "\r", "error 1712 0"},
      {"a", "\n", "error 1712 0"},  {"a", "", "error 1712 0"},   {"a", ",,", "error 1712 0"},
  };
  for (auto &k : cases) {
    EXPECT_EQ(CountCsv<AnsiText>(k.line, k.delimiter), k.expect) << k.line;
    EXPECT_EQ(CountCsv<WideText>(k.line, k.delimiter), k.expect) << k.line;
  }
}

// Flag 1 keeps the blanks around an unquoted field; those outside quotes are dropped either way. A
// positive index reads no further than its field, so item 1 of a line broken in field 2 still
// comes back, while -1 has to count the whole line first and fails with the counter's 1706. A
// broken field met on the way to a positive index gives 1707.
TEST_F(Items, ExtractCsv) {
  struct {
    int32_t index;
    const char *line;
    int32_t flags;
    const char *delimiter, *expect;
  } cases[] = {
      {1, "  \"x\"\"y\"\"z\"  ,q", 0, ",", "x\"y\"z"}, {1, "  ab  ,q", 0, ",", "ab"},
      {1, "  ab  ,q", 1, ",", "  ab  "},              {1, "  \"ab\"  ", 1, ",", "ab"},
      {-1, "a,b,c", 0, ",", "c"},                     {0, "a,b", 0, ",", ""},
      {5, "a,b", 0, ",", ""},                         {2, "a,,c", 0, ",", ""},
      {1, "\"a\" \"b\"", 0, ",", "a"},                {1, "\"a,b\",c", 0, ",", "a,b"},
      {2, " \ta", 0, "\t", "a"},                     {1, " \ta", 0, "\t", ""},
      {1, "\t a \t", 0, ",", "a"},                   {1, "\t a \t", 1, "\t", ""},
      {2, "a;b", 0, ";", "b"},                        {1, "", 0, ",", ""},
      {1, "a,b\"c", 0, ",", "a"},                     {2, "a\"b,c", 0, ",", "error 1707"},
      {-1, "a,b\"c", 0, ",", "error 1706"},           {1, "a", 0, " ", "error 1713"},
      {1, "a", 0, "", "error 1713"},                  {1, "a", 0, "\"", "error 1713"},
  };
  for (auto &k : cases) {
    std::string what = std::to_string(k.index) + " [" + k.line + "] " + std::to_string(k.flags);
    EXPECT_EQ(ExtractCsv<AnsiText>(k.index, k.line, k.flags, k.delimiter), k.expect) << what;
    EXPECT_EQ(ExtractCsv<WideText>(k.index, k.line, k.flags, k.delimiter), k.expect) << what;
  }
  // A line found invalid while counting for the last field still gives the empty text.
  ExtractCsv<AnsiText>(-1, "\"open", 0, ",");
  EXPECT_EQ(c->ErrorNumber, COUNT_CSV_LINE);
  // The text is read directly because the wrapper's answer would show just the error. A refused
  // delimiter in Extract, by contrast, leaves the result cell an integer.
  EXPECT_EQ(OutA(), "");
}

TEST_F(Items, CsvFieldsFromACursor) {
  const char *line = " x ,\"y\"\"z\" ,";
  char out[32];
  // The answer points at the delimiter or terminator that ends the field, or is null for a broken
  // field. The next field begins one past a delimiter, so a caller has to test for the terminator
  // before stepping on.
  const char *end = CsvFieldEndA(line, ',');
  ASSERT_EQ(end, line + 3);
  // The return value is the length without the terminator, which is written as well.
  EXPECT_EQ(CsvFieldTextA(line, end, ',', 0, out), 1u);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(CsvFieldTextA(line, end, ',', 1, out), 3u);
  EXPECT_STREQ(out, " x ");
  const char *second = CsvFieldEndA(end + 1, ',');
  ASSERT_EQ(second, line + 11);
  EXPECT_EQ(CsvFieldTextA(end + 1, second, ',', 1, nullptr), 3u) << "null only measures";
  // The field is "y""z" with a blank after it; the outer quotes and the blank go, the doubled
  // quote becomes one, and 3 characters remain even with flag 1.
  EXPECT_EQ(CsvFieldTextA(end + 1, second, ',', 1, out), 3u);
  EXPECT_STREQ(out, "y\"z");
  EXPECT_EQ(CsvFieldEndA(second + 1, ','), line + 12) << "an empty last field ends at the line's end";
  EXPECT_EQ(CsvFieldEndA("\"open", ','), nullptr);
  EXPECT_EQ(CsvFieldEndA("a\"b", ','), nullptr);
}

// ---- Array and text conversions ----

class ArrayTexts : public StringCells {
 protected:
  ArrayHeader *Array() { return CellArray(&result); }
  // The text of element k in the form of T, or "<type N>".
  template <class T>
  std::string Element(uint32_t k) {
    const StoredValue &e = Array()->elements[k];
    // The type has to match exactly before the payload is read, since it tells which member of the
    // cell holds the heap offset.
    if (e.type != T::Flag) return "<type " + std::to_string(e.type) + ">";
    std::string s;
    const typename T::Ch *p;
    if constexpr (sizeof(typename T::Ch) == 1) p = HeapText(c, e.ansi);
    else p = HeapTextW(c, e.wide);
    // Wide characters are narrowed one by one, so expected elements in the wide form have to be
    // ASCII.
    for (; *p; ++p) s += char(*p);
    return s;
  }
  template <class T>
  std::vector<std::string> Elements() {
    std::vector<std::string> all;
    // Without an array in the result the vector stays empty, so a failed conversion shows up as a
    // mismatch and not as a crash.
    for (uint32_t k = 0; Array() && k < Array()->count; ++k) all.push_back(Element<T>(k));
    return all;
  }
  // A cell holding a new array of the sizes.
  resultants NewArray(uint32_t d1, uint32_t d2 = 0) {
    resultants cell;
    InitTemp(&cell);
    // A second size of 0 means one dimension. The caller owns the returned cell and has to pass it
    // to Free.
    CreateMyArray(c, &cell, d1, d2, 0, 0, 0, 0, d2 ? 2 : 1);
    return cell;
  }
  static StoredValue &At(resultants &cell, uint32_t k) { return CellArray(&cell)->elements[k]; }
  void SetAnsi(resultants &cell, uint32_t k, const char *text) {
    At(cell, k).type = TF_ANSI;
    At(cell, k).ansi = HeapString(c, text);
  }
  void SetWide(resultants &cell, uint32_t k, const wchar_t *text) {
    At(cell, k).type = TF_WIDE;
    // Cells hold offsets from HeapBase, not pointers, so the address is turned into one here.
    At(cell, k).wide = uint64_t(reinterpret_cast<const uint8_t *>(HeapW(text)) - c->HeapBase);
  }
  void SetInt(resultants &cell, uint32_t k, int32_t n) {
    At(cell, k).type = TF_INT;
    At(cell, k).i = n;
  }
  void Free(resultants &cell) { FreeValue(c, &cell, NO_SLOT, CELL_TEMP); }
};

TEST_F(ArrayTexts, Arrayize) {
  struct {
    const char *list, *delimiter;
    std::vector<std::string> expect;
  } cases[] = {
      {"a,b,", ",", {"a", "b", ""}}, {"a\tb", "", {"a", "b"}}, {"a\tb", nullptr, {"a", "b"}},
      {",", ",", {"", ""}},          {"one", ",", {"one"}},
  };
  for (auto &k : cases) {
    Reset();
    ArrayizeA(c, &result, Heap<char>(k.list), k.delimiter);
    EXPECT_EQ(Elements<AnsiText>(), k.expect) << k.list;
    // The same result cell is used for the wide form next, so the ANSI array is released first.
    FreeValue(c, &result, NO_SLOT, CELL_TEMP);
    Reset();
    // The widened delimiter lives in d until the call is over, and null is passed on separately
    // because a wstring cannot express it.
    std::wstring d = k.delimiter ? std::wstring(k.delimiter, k.delimiter + strlen(k.delimiter)) : L"";
    ArrayizeW(c, &result, Heap<wchar_t>(k.list), k.delimiter ? d.c_str() : nullptr);
    EXPECT_EQ(Elements<WideText>(), k.expect) << k.list;
    FreeValue(c, &result, NO_SLOT, CELL_TEMP);
  }
  Reset();
  ArrayizeA(c, &result, "", ",");
  ASSERT_TRUE(Array());
  EXPECT_EQ(Array()->dimCount, 0) << "an empty list gives an array without dimensions";
  Free(result);
  Reset();
  ArrayizeW(c, &result, L"a,b", L",,");
  EXPECT_EQ(c->ErrorNumber, BAD_DELIMITER);
  EXPECT_EQ(result.type, TF_INT) << "no array is made";
}

TEST_F(ArrayTexts, FromStr) {
  Reset();
  ArrayFromStrA(c, &result, "xyz");
  EXPECT_EQ(Elements<AnsiText>(), (std::vector<std::string>{"x", "y", "z"}));
  Free(result);
  Reset();
  ArrayFromStrW(c, &result, L"a\xD83D\xDE00");
  ASSERT_EQ(Array()->count, 3u) << "surrogate halves are elements of their own";
  EXPECT_EQ(std::wstring(HeapTextW(c, Array()->elements[2].wide)), L"\xDE00");
  Free(result);
  Reset();
  ArrayFromStrW(c, &result, L"");
  EXPECT_EQ(Array()->dimCount, 0);
  Free(result);
  SetAnsiStepCodePage(932);
  Reset();
  // Under code page 932 the two bytes are one character and so one element, while the wide form
  // above splits a surrogate pair.
  ArrayFromStrA(c, &result, Heap<char>("a\x83\x7C"));
  EXPECT_EQ(Elements<AnsiText>(), (std::vector<std::string>{"a", "\x83\x7C"}));
  Free(result);
}

// A full heap stops with the elements made so far.
TEST(ArrayTextsHeap, ArrayizeStopsWhenTheHeapIsFull) {
  // The list takes 37650 bytes, 150 items of 250 characters and a comma each. Copying the items
  // needs at least 37500 more, together above 65536, so the heap runs out partway.
  TestContext t(64 << 10, 64 << 10);
  BDS *c = t.ctx();
  std::string list;
  for (int k = 0; k < 150; ++k) list += std::string(250, char('a' + k % 26)) + ",";
  uint64_t off = HeapString(c, list.c_str());
  resultants result;
  InitValue(c, &result, CELL_TEMP, 0);
  c->ErrorNumber = 0;
  ArrayizeA(c, &result, HeapText(c, off), ",");
  EXPECT_EQ(c->ErrorNumber, HEAP_FULL);
  ArrayHeader *a = CellArray(&result);
  ASSERT_TRUE(a);
  // The closing comma adds an empty item 151. The array has its full size from the start, and
  // elements not reached keep type 0.
  EXPECT_EQ(a->count, 151u);
  EXPECT_EQ(a->elements[0].type, TF_ANSI);
  EXPECT_EQ(a->elements[150].type, 0u);
  FreeValue(c, &result, NO_SLOT, CELL_TEMP);
}

TEST_F(ArrayTexts, ToStrTakesTheFirstElementsForm) {
  resultants a = NewArray(3);
  SetInt(a, 0, 1);
  SetAnsi(a, 1, "x");
  Reset();
  ArrayToStr(c, &result, &a);
  EXPECT_EQ(OutW(), L"1x") << "an integer first gives UTF-16";
  SetAnsi(a, 0, "x");
  SetInt(a, 1, 1);
  SetWide(a, 2, L"w");
  Reset();
  ArrayToStr(c, &result, &a);
  EXPECT_EQ(OutA(), "x1w") << "a string first gives ANSI";
  // An undefined element does not decide the form either: the integer in element 1 is now the
  // first value, so the result is UTF-16 again.
  At(a, 0).type = 0;
  Reset();
  ArrayToStr(c, &result, &a);
  EXPECT_EQ(OutW(), L"1w") << "undefined elements are skipped";
  Free(a);
}

TEST_F(ArrayTexts, ToStrErrors) {
  resultants two = NewArray(2, 2), none = NewArray(0), map, number, released;
  InitTemp(&map);
  CreateMap(c, 0, &map);
  InitValue(c, &number, CELL_TEMP, 5);
  InitTemp(&released);
  // The cell is marked as an array by hand with no array created for it, and the worker has to
  // notice that.
  released.type = TF_ARRAY;
  struct {
    resultants *cell;
    uint16_t error;
  } cases[] = {{&two, BAD_DIMENSIONS}, {&none, ARRAY_EMPTY}, {&map, ARRAY_ACCESS}, {&number, NOT_AN_ARRAY},
               {&released, ARRAY_ACCESS}};
  for (auto &k : cases) {
    Reset();
    ArrayToStr(c, &result, k.cell);
    EXPECT_EQ(c->ErrorNumber, k.error);
    EXPECT_EQ(result.type, TF_INT);
  }
  resultants bad = NewArray(2);
  SetAnsi(bad, 0, "a");
  At(bad, 1).type = TF_UNINIT;   // a cell that no conversion turns into text
  Reset();
  ArrayToStr(c, &result, &bad);
  EXPECT_EQ(c->ErrorNumber, NOT_STRING);
  // Element 0 had a text already, but a failure further on leaves no partial result.
  EXPECT_EQ(result.type, TF_INT);
  At(bad, 1).type = 0;
  for (resultants *cell : {&two, &none, &map, &bad}) Free(*cell);
}

TEST_F(ArrayTexts, ToStrAndItemizeJoinLongArrays) {
  resultants a = NewArray(50000);
  for (uint32_t k = 0; k < 50000; ++k) SetAnsi(a, k, "abcdefghij");
  Reset();
  ArrayToStr(c, &result, &a);
  ASSERT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(strlen(HeapText(c, result.ansi)), 500000u);
  Reset();
  ArrayItemize(c, &result, &a, L",");
  ASSERT_EQ(c->ErrorNumber, 0);
  std::wstring joined = HeapTextW(c, result.wide);
  // 50000 items of 10 characters and 49999 delimiters between them; none follows the last.
  EXPECT_EQ(joined.size(), 549999u);
  EXPECT_EQ(joined.substr(0, 22), L"abcdefghij,abcdefghij,");
  Free(a);
}

// Two dimensions are accepted here, though ArrayToStr refuses them. The text is UTF-16 whatever
// the elements are, and a null or empty delimiter means TAB.
TEST_F(ArrayTexts, Itemize) {
  resultants a = NewArray(2, 2);
  SetInt(a, 0, 1);
  SetAnsi(a, 1, "b");
  SetWide(a, 3, L"\x20AC");
  Reset();
  ArrayItemize(c, &result, &a, L",");
  EXPECT_EQ(OutW(), L"1,b,\x20AC") << "row-major, the undefined element gives no item";
  Reset();
  ArrayItemize(c, &result, &a, nullptr);
  EXPECT_EQ(OutW(), L"1\tb\t\x20AC");
  Reset();
  ArrayItemize(c, &result, &a, L"");
  EXPECT_EQ(OutW(), L"1\tb\t\x20AC");
  // The same kind of cell makes ArrayToStr fail with NOT_STRING.
  At(a, 1).type = TF_UNINIT;
  Reset();
  ArrayItemize(c, &result, &a, L",");
  EXPECT_EQ(OutW(), L"1,\x20AC") << "an element without text is left out";
  EXPECT_EQ(c->ErrorNumber, 0);
  At(a, 1).type = 0;
  At(a, 0).type = At(a, 3).type = 0;
  Reset();
  // An array that has elements but no values gives an empty text, not the ARRAY_EMPTY error of an
  // array of size 0.
  ArrayItemize(c, &result, &a, L",");
  EXPECT_EQ(OutW(), L"");
  Free(a);
}

TEST_F(ArrayTexts, ItemizeErrorsAndThePendingError) {
  resultants a = NewArray(2), none = NewArray(0), map, number;
  SetAnsi(a, 0, "x");
  InitTemp(&map);
  CreateMap(c, 0, &map);
  InitValue(c, &number, CELL_TEMP, 5);
  struct {
    resultants *cell;
    const wchar_t *delimiter;
    uint16_t error;
  } cases[] = {{&none, L",", ARRAY_EMPTY}, {&map, L",", ARRAY_ACCESS}, {&number, L",", NOT_AN_ARRAY},
               {&a, L",;", BAD_DELIMITER}};
  for (auto &k : cases) {
    Reset();
    // Set after Reset, which would clear it. It stands for an error already pending when the
    // builtin starts.
    c->ErrorNumber = 1234;
    ArrayItemize(c, &result, k.cell, k.delimiter);
    EXPECT_EQ(c->ErrorNumber, k.error) << "the builtin's own error wins";
    EXPECT_EQ(result.type, TF_INT);
  }
  Reset();
  c->ErrorNumber = 1234;
  // The pending error does not stop the work: the text is built and 1234 is still there
  // afterwards.
  ArrayItemize(c, &result, &a, L",");
  EXPECT_EQ(c->ErrorNumber, 1234) << "an error from before comes back";
  EXPECT_EQ(OutW(), L"x");
  for (resultants *cell : {&a, &none, &map}) Free(*cell);
}

}  // namespace
