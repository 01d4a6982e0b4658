// A downloaded document's stored copy in the spool folder: owner-only, its SHA-256 recorded in
// the journal with "stored" and checked before each print from it, read without following a
// link, and a note beside it naming the document, so that a copy whose row the journal lost (a
// journal made anew, restored from an older copy, or put aside when damaged) can be recorded
// again instead of lying there forgotten.
#pragma once

#include "lintor/core/journal/PrintJournal.h"

#include <optional>
#include <string>
#include <vector>

namespace StoredCopy {

// Moves the downloaded file into place as `stored` (owner-only) with its note about `row` (its
// reference, TE fields and where it prints); its digest in `sha256`. False with why.
bool Keep(const std::string& downloaded, const std::string& stored, const JournalRow& row,
          std::string& sha256, std::string& why);

// The copy's SHA-256 (hex), read only from a regular file and never through a link; nullopt
// with why ("it is gone", "it is not a regular file", the system's reason).
std::optional<std::string> Digest(const std::string& stored, std::string& why);

// Whether the copy is there and is the document recorded: true; false with why. A row recorded
// before digests were kept is checked for being a regular file only.
bool Intact(const std::string& stored, const std::string& sha256, std::string& why);

// Copies a stored copy (a regular file only, never through a link) to a new row's name, on the
// disk before this returns, with its note about `row`; its digest in `sha256`. False when there
// is no regular file to copy (why empty), or with why when the copy could not be written.
bool Copy(const std::string& from, const std::string& to, const JournalRow& row,
          std::string& sha256, std::string& why);

// Removes the copy and its note.
void Remove(const std::string& stored);

// The document the note beside a copy names, as a row without an id (its state "stored", its
// copy and digest); nullopt when there is no note.
std::optional<JournalRow> Noted(const std::string& stored);

// The copies in the spool folder (their full paths), oldest first.
std::vector<std::string> InFolder(const std::string& spool_dir);

// The copy's name for a row: its id and the reference's plain characters. The print system's
// job takes it as its title, by which a job whose id was never recorded is found.
std::string Name(int64_t id, const std::string& ref);

} // namespace StoredCopy
