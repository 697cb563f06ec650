// Item lists and CSV lines: one template per builtin over the character traits of strings_text.h.
#include "builtins/data/item_lists.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "builtins/data/wildcards.h"
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// The delimiter of the plain item builtins: one character, two bytes for a DBCS one.
template <class Ch>
struct Delimiter {
  Ch c[2] = {'\t', 0};
  size_t units = 1;
  // A list character is a delimiter when its first unit (and a DBCS delimiter's second) matches.
  bool At(const Ch *p) const { return p[0] == c[0] && (units == 1 || p[1] == c[1]); }
};

// TAB for an empty or absent text; 1705 for more than one character.
template <class T>
bool TakeDelimiter(BDS *ctx, const typename T::Ch *text, Delimiter<typename T::Ch> &d) {
  if (!text || !*text) return true;
  if (T::Chars(ctx, text) > 1) {
    ctx->ErrorNumber = ERR_BAD_DELIMITER;
    return false;
  }
  d.units = CharUnits<T>(text);
  d.c[0] = text[0];
  d.c[1] = d.units > 1 ? text[1] : 0;
  return true;
}

// One item of a list: its position, its text [start, end) and where the next item begins (the
// list's end for the last item, which no delimiter follows).
template <class Ch>
struct Item {
  int32_t position;
  const Ch *start, *end, *next;
  bool last;
  size_t Units() const { return size_t(end - start); }
};

// Calls each(item) for the items in order while it answers true; an empty list has none.
template <class T, class Each>
void ForEachItem(const typename T::Ch *list, const Delimiter<typename T::Ch> &d, Each &&each) {
  using Ch = typename T::Ch;
  if (!*list) return;
  Item<Ch> item{1, list, list, list, false};
  for (const Ch *p = list;;) {
    if (!*p) {
      item.end = item.next = p;
      item.last = true;
      each(item);
      return;
    }
    if (!d.At(p)) {
      p = T::Next(p);
      continue;
    }
    item.end = p;
    item.next = p = T::Next(p);
    if (!each(item)) return;
    ++item.position;
    item.start = p;
  }
}

template <class T>
int32_t Count(const typename T::Ch *list, const Delimiter<typename T::Ch> &d) {
  int32_t n = 0;
  ForEachItem<T>(list, d, [&](const auto &) { return ++n, true; });
  return n;
}

// Finds item index; false when the list has no such item.
template <class T>
bool FindItem(const typename T::Ch *list, const Delimiter<typename T::Ch> &d, int32_t index,
              Item<typename T::Ch> &found) {
  bool got = false;
  if (index < 1) return false;
  ForEachItem<T>(list, d, [&](const Item<typename T::Ch> &item) {
    if (item.position != index) return true;
    found = item;
    got = true;
    return false;
  });
  return got;
}

template <class T>
const typename T::Ch *Extract(BDS *ctx, resultants *result, int32_t index, const typename T::Ch *list,
                              const typename T::Ch *delimiter) {
  using Ch = typename T::Ch;
  Delimiter<Ch> d;
  if (!TakeDelimiter<T>(ctx, delimiter, d)) return nullptr;
  list = OrEmpty<T>(list);
  if (index == -1) index = Count<T>(list, d);
  Item<Ch> item;
  if (!FindItem<T>(list, d, index, item)) {
    if (!SetResultText<Ch>(ctx, result, T::Empty(), 0)) return nullptr;
    return list + T::Units(list);
  }
  if (!SetResultText<Ch>(ctx, result, item.start, item.Units())) return nullptr;
  return item.next;
}

template <class T>
int32_t Locate(BDS *ctx, const typename T::Ch *wanted, const typename T::Ch *list, const typename T::Ch *delimiter) {
  using Ch = typename T::Ch;
  list = OrEmpty<T>(list);
  if (!*list) return 0;
  Delimiter<Ch> d;
  if (!TakeDelimiter<T>(ctx, delimiter, d)) return 0;
  wanted = OrEmpty<T>(wanted);
  const size_t units = T::Units(wanted);
  int32_t found = 0;
  ForEachItem<T>(list, d, [&](const Item<Ch> &item) {
    if (item.Units() == units && !memcmp(item.start, wanted, units * sizeof(Ch))) found = item.position;
    return !found;
  });
  return found;
}

// A copy of a text that the builtins cut into NUL-terminated items.
template <class Ch>
class WorkCopy {
 public:
  WorkCopy(const Ch *text, size_t units) {
    data_ = static_cast<Ch *>(malloc((units + 1) * sizeof(Ch)));
    if (data_) memcpy(data_, text, (units + 1) * sizeof(Ch));
  }
  ~WorkCopy() { free(data_); }
  WorkCopy(const WorkCopy &) = delete;
  WorkCopy &operator=(const WorkCopy &) = delete;
  explicit operator bool() const { return data_ != nullptr; }
  // The copy's place of a position in the text it was made from.
  Ch *At(const Ch *text, const Ch *p) const { return data_ + (p - text); }

 private:
  Ch *data_ = nullptr;
};

template <class T>
int32_t WildMatch(BDS *ctx, const typename T::Ch *text, const typename T::Ch *pattern) {
  if constexpr (sizeof(typename T::Ch) == 1) return WildMatchA(ctx, text, pattern);
  else return WildMatchW(ctx, text, pattern);
}

template <class T>
int32_t LocateWild(BDS *ctx, const typename T::Ch *pattern, const typename T::Ch *list,
                   const typename T::Ch *delimiter, int32_t start) {
  using Ch = typename T::Ch;
  list = OrEmpty<T>(list);
  if (!*list) return 0;
  Delimiter<Ch> d;
  if (!TakeDelimiter<T>(ctx, delimiter, d)) return 0;
  if (start < 1) return 0;
  pattern = OrEmpty<T>(pattern);
  const bool matchesEmpty = !*pattern || (pattern[0] == '*' && !pattern[1]);
  // The matcher wants each item on its own: a copy with every item's end made its terminator.
  WorkCopy<Ch> copy(list, T::Units(list));
  if (!copy) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  int32_t found = 0;
  ForEachItem<T>(list, d, [&](const Item<Ch> &item) {
    if (item.position < start) return true;
    if (!item.Units()) {
      if (matchesEmpty) found = item.position;
    } else {
      *copy.At(list, item.end) = 0;
      int32_t matched = WildMatch<T>(ctx, copy.At(list, item.start), pattern);
      if (matched > 0 && size_t(matched) == item.Units()) found = item.position;
    }
    return !found;
  });
  return found;
}

template <class T>
void Insert(BDS *ctx, resultants *result, const typename T::Ch *item, int32_t index, const typename T::Ch *list,
            const typename T::Ch *delimiter) {
  using Ch = typename T::Ch;
  Delimiter<Ch> d;
  if (!TakeDelimiter<T>(ctx, delimiter, d)) return;
  list = OrEmpty<T>(list);
  item = OrEmpty<T>(item);
  const size_t listUnits = T::Units(list), itemUnits = T::Units(item);
  if (!listUnits) {
    SetResultText<Ch>(ctx, result, item, itemUnits);
    return;
  }
  // The new item goes before the item that follows the index-th delimiter, else at the end.
  const Ch *at = nullptr;
  Item<Ch> before;
  if (index == 0) at = list;
  else if (FindItem<T>(list, d, index, before) && !before.last) at = before.next;
  const Ch *end = list + listUnits;
  BuildResultText<Ch>(ctx, result, [&](auto &sink) {
    if (at) {
      sink.Put(list, size_t(at - list));
      sink.Put(item, itemUnits);
      sink.Put(d.c, d.units);
      sink.Put(at, size_t(end - at));
    } else {
      sink.Put(list, listUnits);
      sink.Put(d.c, d.units);
      sink.Put(item, itemUnits);
    }
  });
}

template <class T>
void Remove(BDS *ctx, resultants *result, int32_t index, const typename T::Ch *list, const typename T::Ch *delimiter) {
  using Ch = typename T::Ch;
  Delimiter<Ch> d;
  if (!TakeDelimiter<T>(ctx, delimiter, d)) return;
  list = OrEmpty<T>(list);
  const Ch *end = list + T::Units(list);
  if (index == -1) index = Count<T>(list, d);
  Item<Ch> item;
  // The delimiter before the item ends the item before it.
  const Ch *previousEnd = list;
  bool found = false;
  if (index >= 1)
    ForEachItem<T>(list, d, [&](const Item<Ch> &each) {
      if (each.position == index) {
        item = each;
        found = true;
        return false;
      }
      previousEnd = each.end;
      return true;
    });
  if (!found) {
    SetResultText<Ch>(ctx, result, list, size_t(end - list));
    return;
  }
  BuildResultText<Ch>(ctx, result, [&](auto &sink) {
    if (item.last) {
      // The delimiter that ended the item before goes with the last item.
      sink.Put(list, size_t(previousEnd - list));
    } else {
      sink.Put(list, size_t(item.start - list));
      sink.Put(item.next, size_t(end - item.next));
    }
  });
}

template <class T>
void Replace(BDS *ctx, resultants *result, const typename T::Ch *replacement, int32_t index,
             const typename T::Ch *list, const typename T::Ch *delimiter) {
  using Ch = typename T::Ch;
  Delimiter<Ch> d;
  if (!TakeDelimiter<T>(ctx, delimiter, d)) return;
  list = OrEmpty<T>(list);
  replacement = OrEmpty<T>(replacement);
  const Ch *end = list + T::Units(list);
  if (index == -1) index = Count<T>(list, d);
  Item<Ch> item;
  if (!FindItem<T>(list, d, index, item)) {
    SetResultText<Ch>(ctx, result, list, size_t(end - list));
    return;
  }
  BuildResultText<Ch>(ctx, result, [&](auto &sink) {
    sink.Put(list, size_t(item.start - list));
    sink.Put(replacement, T::Units(replacement));
    sink.Put(item.end, size_t(end - item.end));
  });
}

// The order of ItemSort: by case, or ignoring case first with case breaking the ties.
template <class T>
int CompareItems(const typename T::Ch *a, const typename T::Ch *b, bool matchCase) {
  if (!matchCase)
    if (int r = T::CompareNc(a, b)) return r;
  return T::Compare(a, b);
}

template <class T>
void Sort(BDS *ctx, resultants *result, const typename T::Ch *list, const typename T::Ch *delimiter,
          int32_t matchCase) {
  using Ch = typename T::Ch;
  Delimiter<Ch> d;
  if (!TakeDelimiter<T>(ctx, delimiter, d)) return;
  list = OrEmpty<T>(list);
  // The comparers want each item on its own: a copy with every item's end made its terminator.
  WorkCopy<Ch> copy(list, T::Units(list));
  if (!copy) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  struct Span {
    const Ch *text;   // in the copy
    size_t units;
  };
  std::vector<Span> items;
  size_t empty = 0;
  try {
    ForEachItem<T>(list, d, [&](const Item<Ch> &item) {
      if (!item.Units()) {
        ++empty;
        return true;
      }
      *copy.At(list, item.end) = 0;
      items.push_back({copy.At(list, item.start), item.Units()});
      return true;
    });
    // Stable: equal items keep their order.
    std::stable_sort(items.begin(), items.end(), [&](const Span &a, const Span &b) {
      return CompareItems<T>(a.text, b.text, matchCase != 0) < 0;
    });
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  // The empty items come first: a delimiter after each, but the last when nothing follows.
  const size_t leading = items.empty() && empty ? empty - 1 : empty;
  BuildResultText<Ch>(ctx, result, [&](auto &sink) {
    for (size_t k = 0; k < leading; ++k) sink.Put(d.c, d.units);
    for (size_t k = 0; k < items.size(); ++k) {
      if (k) sink.Put(d.c, d.units);
      sink.Put(items[k].text, items[k].units);
    }
  });
}

// ---- CSV ----

template <class Ch>
bool IsCsvBlank(Ch c, Ch delimiter) {
  return c == ' ' || (c == '\t' && delimiter != '\t');
}

template <class Ch>
bool IsCsvDelimiter(const Ch *text) {
  return text && text[0] && !text[1] && text[0] != ' ' && text[0] != '"' && text[0] != '\r' && text[0] != '\n';
}

// The delimiter of a CSV builtin, "," when absent: one unit, no blank, quote, CR or LF.
template <class Ch>
bool TakeCsvDelimiter(BDS *ctx, const Ch *text, uint16_t error, Ch &d) {
  if (!text) {
    d = ',';
    return true;
  }
  if (!IsCsvDelimiter(text)) {
    ctx->ErrorNumber = error;
    return false;
  }
  d = text[0];
  return true;
}

// The end of the field from p: the delimiter after it or the line's end; null for an invalid line.
template <class T>
const typename T::Ch *FieldEnd(const typename T::Ch *p, typename T::Ch d) {
  enum { BLANKS, PLAIN, QUOTED, CLOSED } state = BLANKS;
  for (;; p = T::Next(p)) {
    const auto c = *p;
    if (state == QUOTED) {
      if (!c) return nullptr;
      if (c == '"') {
        if (p[1] == '"') ++p;
        else state = CLOSED;
      }
      continue;
    }
    if (!c || c == d) return p;
    const bool blank = IsCsvBlank(c, d);
    switch (state) {
      case BLANKS:
        if (c == '"') state = QUOTED;
        else if (!blank) state = PLAIN;
        break;
      case PLAIN:
        if (c == '"') return nullptr;
        break;
      case CLOSED:
        // A further quoted stretch is accepted; any other text is not.
        if (c == '"') state = QUOTED;
        else if (!blank) return nullptr;
        break;
      case QUOTED:
        break;
    }
  }
}

// The field [p, end) unquoted into the sink.
template <class T, class Sink>
void PutField(const typename T::Ch *p, const typename T::Ch *end, typename T::Ch d, int32_t flags, Sink &sink) {
  using Ch = typename T::Ch;
  const Ch *text = p;
  while (text < end && IsCsvBlank(*text, d)) ++text;
  if (text < end && *text == '"') {
    // Only the first quoted stretch counts, and never the blanks around it.
    const Ch *run = ++text;
    while (text < end) {
      if (*text != '"') {
        text = std::min(T::Next(text), end);
      } else if (text + 1 < end && text[1] == '"') {
        sink.Put(run, size_t(text + 1 - run));   // two quotes give one
        run = text += 2;
      } else {
        break;   // the closing quote
      }
    }
    sink.Put(run, size_t(text - run));
    return;
  }
  if (flags & 1) text = p;
  else
    while (end > text && IsCsvBlank(end[-1], d)) --end;   // no trail byte is a blank
  sink.Put(text, size_t(end - text));
}

// Fields of a line, or -1 for an invalid one.
template <class T>
int32_t CountFields(const typename T::Ch *line, typename T::Ch d) {
  if (!*line) return 0;
  int32_t n = 1;
  for (const typename T::Ch *p = line;; ++n) {
    p = FieldEnd<T>(p, d);
    if (!p) return -1;
    if (!*p) return n;
    ++p;   // past the delimiter
  }
}

template <class T>
int32_t CountCsv(BDS *ctx, const typename T::Ch *line, const typename T::Ch *delimiter) {
  typename T::Ch d;
  if (!TakeCsvDelimiter(ctx, delimiter, ERR_COUNT_CSV_DELIMITER, d)) return 0;
  int32_t n = CountFields<T>(OrEmpty<T>(line), d);
  if (n >= 0) return n;
  ctx->ErrorNumber = ERR_COUNT_CSV_LINE;
  return 0;
}

template <class T>
void ExtractCsv(BDS *ctx, resultants *result, int32_t index, const typename T::Ch *line, int32_t flags,
                const typename T::Ch *delimiter) {
  using Ch = typename T::Ch;
  Ch d;
  if (!TakeCsvDelimiter(ctx, delimiter, ERR_EXTRACT_CSV_DELIMITER, d)) return;
  line = OrEmpty<T>(line);
  if (index == -1) {
    index = CountFields<T>(line, d);
    // An invalid line is counted as no field: an empty result with the counter's error.
    if (index < 0) {
      ctx->ErrorNumber = ERR_COUNT_CSV_LINE;
      index = 0;
    }
  }
  const Ch *p = line;
  for (int32_t n = 1; index >= 1 && *line; ++n) {
    const Ch *end = FieldEnd<T>(p, d);
    if (!end) {
      ctx->ErrorNumber = ERR_EXTRACT_CSV_LINE;
      return;
    }
    if (n == index) {
      BuildResultText<Ch>(ctx, result, [&](auto &sink) { PutField<T>(p, end, d, flags, sink); });
      return;
    }
    if (!*end) break;
    p = end + 1;
  }
  SetResultText<Ch>(ctx, result, T::Empty(), 0);
}

}  // namespace

int32_t ItemCountA(BDS *ctx, const char *list, const char *delimiter) {
  Delimiter<char> d;
  return TakeDelimiter<AnsiText>(ctx, delimiter, d) ? Count<AnsiText>(OrEmpty<AnsiText>(list), d) : 0;
}
int32_t ItemCountW(BDS *ctx, const wchar_t *list, const wchar_t *delimiter) {
  Delimiter<wchar_t> d;
  return TakeDelimiter<WideText>(ctx, delimiter, d) ? Count<WideText>(OrEmpty<WideText>(list), d) : 0;
}

const char *ItemExtractA(BDS *ctx, resultants *result, int32_t index, const char *list, const char *delimiter) {
  return Extract<AnsiText>(ctx, result, index, list, delimiter);
}
const wchar_t *ItemExtractW(BDS *ctx, resultants *result, int32_t index, const wchar_t *list,
                            const wchar_t *delimiter) {
  return Extract<WideText>(ctx, result, index, list, delimiter);
}

int32_t ItemLocateA(BDS *ctx, const char *item, const char *list, const char *delimiter) {
  return Locate<AnsiText>(ctx, item, list, delimiter);
}
int32_t ItemLocateW(BDS *ctx, const wchar_t *item, const wchar_t *list, const wchar_t *delimiter) {
  return Locate<WideText>(ctx, item, list, delimiter);
}

int32_t ItemLocateWildA(BDS *ctx, const char *pattern, const char *list, const char *delimiter, int32_t start) {
  return LocateWild<AnsiText>(ctx, pattern, list, delimiter, start);
}
int32_t ItemLocateWildW(BDS *ctx, const wchar_t *pattern, const wchar_t *list, const wchar_t *delimiter,
                        int32_t start) {
  return LocateWild<WideText>(ctx, pattern, list, delimiter, start);
}

void ItemInsertA(BDS *ctx, resultants *result, const char *item, int32_t index, const char *list,
                 const char *delimiter) {
  Insert<AnsiText>(ctx, result, item, index, list, delimiter);
}
void ItemInsertW(BDS *ctx, resultants *result, const wchar_t *item, int32_t index, const wchar_t *list,
                 const wchar_t *delimiter) {
  Insert<WideText>(ctx, result, item, index, list, delimiter);
}

void ItemRemoveA(BDS *ctx, resultants *result, int32_t index, const char *list, const char *delimiter) {
  Remove<AnsiText>(ctx, result, index, list, delimiter);
}
void ItemRemoveW(BDS *ctx, resultants *result, int32_t index, const wchar_t *list, const wchar_t *delimiter) {
  Remove<WideText>(ctx, result, index, list, delimiter);
}

void ItemReplaceA(BDS *ctx, resultants *result, const char *item, int32_t index, const char *list,
                  const char *delimiter) {
  Replace<AnsiText>(ctx, result, item, index, list, delimiter);
}
void ItemReplaceW(BDS *ctx, resultants *result, const wchar_t *item, int32_t index, const wchar_t *list,
                  const wchar_t *delimiter) {
  Replace<WideText>(ctx, result, item, index, list, delimiter);
}

void ItemSortA(BDS *ctx, resultants *result, const char *list, const char *delimiter, int32_t matchCase) {
  Sort<AnsiText>(ctx, result, list, delimiter, matchCase);
}
void ItemSortW(BDS *ctx, resultants *result, const wchar_t *list, const wchar_t *delimiter, int32_t matchCase) {
  Sort<WideText>(ctx, result, list, delimiter, matchCase);
}

int32_t ItemCountCsvA(BDS *ctx, const char *line, int32_t, const char *delimiter) {
  return CountCsv<AnsiText>(ctx, line, delimiter);
}
int32_t ItemCountCsvW(BDS *ctx, const wchar_t *line, int32_t, const wchar_t *delimiter) {
  return CountCsv<WideText>(ctx, line, delimiter);
}

void ItemExtractCsvA(BDS *ctx, resultants *result, int32_t index, const char *line, int32_t flags,
                     const char *delimiter) {
  ExtractCsv<AnsiText>(ctx, result, index, line, flags, delimiter);
}
void ItemExtractCsvW(BDS *ctx, resultants *result, int32_t index, const wchar_t *line, int32_t flags,
                     const wchar_t *delimiter) {
  ExtractCsv<WideText>(ctx, result, index, line, flags, delimiter);
}

int IsCsvDelimiterA(const char *text) { return IsCsvDelimiter(text); }

const char *CsvFieldEndA(const char *cursor, char delimiter) { return FieldEnd<AnsiText>(cursor, delimiter); }

size_t CsvFieldTextA(const char *cursor, const char *end, char delimiter, int32_t flags, char *out) {
  TextSink<char> sink{out, 0, 0};
  PutField<AnsiText>(cursor, end, delimiter, flags, sink);
  if (out) out[sink.n] = 0;
  return sink.n;
}
