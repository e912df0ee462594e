// The watchlist store: the names of the last refresh back to back in one text block, and
// their table of length and check bytes (name_table.h) in another. A refresh hands over
// its downloaded text, which becomes that block. A background build also fills a list
// beside it, from a body as it arrives, and swaps it in whole (store_filling.h).
#include <cstdlib>
#include <cstring>

#include "platform/growth.h"
#include "platform/platform.h"
#include "watchlist/name_table.h"
#include "watchlist/split_names.h"
#include "watchlist/store_text.h"
#include "watchlist/watchlist.h"
#if defined(WATCHLIST_BACKGROUND_REFRESH)
#include "watchlist/store_filling.h"
#endif

namespace {

struct Store {
  char* text;  // every name, in order, each followed by a NUL
  size_t used;
  size_t capacity;
  NameGroup* groups;
  uint32_t groupCapacity;
  uint32_t count;
};

Store Watchlist = {};

// The least text block: a few names.
const size_t LeastTextBytes = 64;
// The least table: a few groups.
const uint32_t LeastGroups = 4;

// Gives the text room for needed more bytes, doubling as it goes (the growth rule of
// platform/growth.h, for which the heap reserves the room). False, leaving the block as it
// was, when memory runs out or the offsets would pass 32 bits.
bool ReserveText(Store* store, size_t needed) {
  if (needed > UINT32_MAX - store->used) return false;
  if (store->used + needed <= store->capacity) return true;
  const size_t grown = GrowthDoubling(store->capacity, LeastTextBytes, store->used + needed);
  if (grown < store->used + needed) return false;
  void* moved = PlatformReallocate(store->text, grown);
  if (moved == nullptr) return false;
  store->text = static_cast<char*>(moved);
  store->capacity = grown;
  return true;
}

struct GroupTable {
  NameGroup* groups;  // null when the table could not grow
  uint32_t capacity;
};

// The table grown to twice its groups, by the same doubling as the text; the old table
// stays as it was when that fails.
GroupTable GrowGroups(NameGroup* groups, uint32_t capacity) {
  const size_t grown = GrowthDoubling(capacity, LeastGroups, size_t{capacity} + 1);
  void* moved = grown <= capacity || grown > UINT32_MAX || grown > SIZE_MAX / sizeof(NameGroup)
                    ? nullptr
                    : PlatformReallocate(groups, grown * sizeof(NameGroup));
  return GroupTable{static_cast<NameGroup*>(moved), static_cast<uint32_t>(grown)};
}

// Makes sure the table has a slot for one more name.
inline bool ReserveSlot(Store* store) {
  if (store->count / NamesPerGroup < store->groupCapacity) return true;
  if (store->count == UINT32_MAX) return false;
  const GroupTable grown = GrowGroups(store->groups, store->groupCapacity);
  if (grown.groups == nullptr) return false;
  store->groups = grown.groups;
  store->groupCapacity = grown.capacity;
  return true;
}

// Records the name of length bytes that now stands, NUL-terminated, at the end of the
// text's used part. Its slot has been reserved.
inline void RecordName(Store* store, size_t length) {
  NameGroup* group = &store->groups[store->count / NamesPerGroup];
  const uint32_t slot = store->count % NamesPerGroup;
  if (slot == 0) {
    // A group's unused slots are never taken for names, but are kept defined.
    std::memset(group->lengths, 0, sizeof group->lengths + sizeof group->checks);
    group->offset = static_cast<uint32_t>(store->used);
  }
  group->lengths[slot] = NameLengthByte(length);
  group->checks[slot] = NameCheckByte(store->text + store->used, length);
  store->used += length + 1;
  ++store->count;
}

// Records a name that stands in the taken text after every name recorded so far, moved
// forward over the line feeds between it and the one before.
inline bool RecordNameInText(Store* store, char* name, size_t length) {
  if (!ReserveSlot(store)) return false;
  char* place = store->text + store->used;
  if (name != place) {
    std::memmove(place, name, length);
    place[length] = '\0';
  }
  RecordName(store, length);
  return true;
}

#if defined(WATCHLIST_BACKGROUND_REFRESH)
// A list filled beside the one that answers: its text is the download's body block, which
// may move between calls, so its state holds offsets alone and text is set at each call.
Store Filling = {};
// Offset of the first byte of the body that no call has split yet: the start of a line.
size_t FillingSplit = 0;
// Offset up to which the bytes past FillingSplit are known to hold no line feed and no NUL,
// so that a long line arriving in many pieces is searched once.
size_t FillingSearched = 0;
// True once the text's first NUL was split: nothing after it is read.
bool FillingEnded = false;
// The blocks of the list that the last swap or failure replaced, given back a slice a pulse.
Store Replaced = {};
// A failed download's body, given back with the replaced list's blocks.
void* RetiredBody = nullptr;

// Splits the size bytes of text from FillingSplit on, which end in a line feed or in the
// text's NUL, into the filling: the one split of the store, run on a range.
bool SplitIntoFilling(char* text, size_t size) {
  Filling.text = text;
  char* const from = text + FillingSplit;
  FillingSplit += size;
  FillingSearched = FillingSplit;
  return SplitNames(from, size, [](char* name, size_t length) {
    return RecordNameInText(&Filling, name, length);
  });
}

// The bytes from FillingSplit that end a range the split may take now: up to and with the
// first NUL (the text ends there), else up to and with the last line feed; 0 when the
// bytes so far end inside a line.
size_t WholeLinesAt(const char* text, size_t total) {
  const char* const searched = text + FillingSearched;
  const char* const end = text + total;
  const void* nul = std::memchr(searched, '\0', static_cast<size_t>(end - searched));
  if (nul != nullptr) {
    FillingEnded = true;
    return static_cast<size_t>(static_cast<const char*>(nul) - text) + 1 - FillingSplit;
  }
  for (const char* byte = end; byte > searched; --byte) {
    if (byte[-1] == '\n') return static_cast<size_t>(byte - text) - FillingSplit;
  }
  FillingSearched = total;
  return 0;
}

void ResetFilling(void) {
  PlatformRelease(Filling.groups);
  Filling = Store{};
  FillingSplit = 0;
  FillingSearched = 0;
  FillingEnded = false;
}

void ReleaseReplaced(void) {
  PlatformRelease(Replaced.text);
  PlatformRelease(Replaced.groups);
  PlatformRelease(RetiredBody);
  Replaced = Store{};
  RetiredBody = nullptr;
}

// Whatever a host leaves in the store, a filling and a replaced list too, is released when
// the module leaves the process.
void TearDownStore(void) {
  ResetFilling();
  ClearWatchlist();
}

[[maybe_unused]] const int TeardownRegistered = std::atexit(TearDownStore);
#else
// The store lives as long as the module: whatever a host leaves in it is released when
// the module leaves the process.
[[maybe_unused]] const int TeardownRegistered = std::atexit(ClearWatchlist);
#endif

}  // namespace

// Kept: every name handed over is stored, a repeat as a second name; published lists that
// repeat a name lose nothing, and watchlist-check only notes it; pinned by
// Store.KeepsOrderAndDuplicatesAndClearsEverything and
// Bodies/ListFormat.GivesTheNamesOfTheText/duplicates.
bool AddWatchlistName(const char* name) {
  const size_t length = std::strlen(name);
  if (length == SIZE_MAX || !ReserveText(&Watchlist, length + 1) || !ReserveSlot(&Watchlist)) {
    return false;
  }
  std::memcpy(Watchlist.text + Watchlist.used, name, length);
  Watchlist.text[Watchlist.used + length] = '\0';
  RecordName(&Watchlist, length);
  return true;
}

bool TakeWatchlistText(char* text, size_t size) {
  ClearWatchlist();
  // Filled in a copy of the store's state that nothing else can reach, so the compiler
  // keeps it in registers while the split writes into the text.
  Store filling = {text, 0, size, nullptr, 0, 0};
  const bool complete = SplitNames(text, size, [&filling](char* name, size_t length) {
    return RecordNameInText(&filling, name, length);
  });
  Watchlist = filling;
  // A text without names leaves nothing held.
  if (!complete || filling.count == 0) ClearWatchlist();
  return complete;
}

void ClearWatchlist(void) {
  const Store cleared = Watchlist;
  Watchlist = Store{};
  PlatformRelease(cleared.text);
  PlatformRelease(cleared.groups);
#if defined(WATCHLIST_BACKGROUND_REFRESH)
  ReleaseReplaced();
#endif
}

bool IsNameWatchlisted(const char* name) {
  const NameTable table = WatchlistNameTable();
  return FindName(&table, name, std::strlen(name));
}

uint32_t WatchlistNameCount(void) { return Watchlist.count; }

NameTable WatchlistNameTable(void) {
  return NameTable{Watchlist.text, Watchlist.groups, Watchlist.count};
}

#if defined(WATCHLIST_BACKGROUND_REFRESH)

void BeginWatchlistFilling(void) { ResetFilling(); }

bool FillWatchlistFrom(char* text, int32_t total) {
  if (FillingEnded || total < 0 || static_cast<size_t>(total) <= FillingSearched) return true;
  const size_t lines = WholeLinesAt(text, static_cast<size_t>(total));
  return lines == 0 || SplitIntoFilling(text, lines);
}

bool FinishWatchlistFilling(char* text, int32_t total) {
  // The rest of the text, its NUL included, as TakeWatchlistText would split it.
  const size_t rest = static_cast<size_t>(total) + 1 - FillingSplit;
  const bool complete = FillingEnded || SplitIntoFilling(text, rest);
  Store filled = Filling;
  filled.text = text;
  filled.capacity = static_cast<size_t>(total) + 1;
  Filling.groups = nullptr;  // now the filled list's
  ResetFilling();
  // The swap: the old list stops answering here, and its blocks wait to be released.
  ReleaseReplaced();
  Replaced = Watchlist;
  Watchlist = filled;
  // A list half split is no list, and a text without names leaves nothing held.
  if (!complete) {
    ClearWatchlist();
    return false;
  }
  if (filled.count == 0) {
    Watchlist = Store{};
    PlatformRelease(filled.text);
    PlatformRelease(filled.groups);
  }
  return true;
}

void AbandonWatchlistFilling(void) { ResetFilling(); }

void RetireWatchlist(void* failedBody) {
  // Blocks still waiting from the last swap go at once: a download rarely fails within the
  // few pulses they take.
  ReleaseReplaced();
  Replaced = Watchlist;
  RetiredBody = failedBody;
  Watchlist = Store{};
}

namespace {

// A large block gives back its memory a slice at a time, where it stands, and goes once it
// holds no more than a slice.
template <typename Block>
bool GiveBackSliceOf(Block** block) {
  if (PlatformTrimForRelease(*block, ReleaseSliceBytes)) return true;
  PlatformRelease(*block);
  *block = nullptr;
  return true;
}

}  // namespace

bool ReleaseReplacedWatchlist(void) {
  if (Replaced.text != nullptr) return GiveBackSliceOf(&Replaced.text);
  if (Replaced.groups != nullptr) return GiveBackSliceOf(&Replaced.groups);
  if (RetiredBody != nullptr) return GiveBackSliceOf(&RetiredBody);
  return false;
}

#endif
