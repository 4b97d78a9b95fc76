/*
 * Keeps result documents in an SQLite file and finds them again by columns drawn from them.
 * Opening checks what lies at the path, connects, brings the tables up to date and turns on WAL
 * mode, in that order, and the other methods rely on that connection. Saving writes one row per
 * new document and one per configuration; listing and the search for an earlier result read those
 * rows, while the document text is returned as stored. Writes run inside a transaction that rolls
 * back on an exception or an early return, and SQLite errors surface as StoreFailure.
 */
#include "results/results_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "results/summary.h"
#include "text/system_text.h"

namespace kalvex {

namespace {

// Each step takes the store from the version before it to its own (PRAGMA user_version).
// A store is never taken back: a newer Kalvex's file is left alone.
const char* const kMigrations[] = {
    // 1: the results and their configurations.
    "CREATE TABLE results ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused, so that #37 always means one result
    "  kind TEXT NOT NULL,"                    // run, sweep or mpi-run
    "  start_time TEXT NOT NULL,"              // the document's, '' when it has none
    "  saved_time TEXT NOT NULL,"
    "  r INTEGER NOT NULL, n INTEGER NOT NULL,"
    "  kernel TEXT NOT NULL, schedule TEXT NOT NULL, threads TEXT NOT NULL,"  // a sweep's: comma-separated
    "  machine TEXT NOT NULL, build TEXT NOT NULL,"
    "  label TEXT,"
    "  imported INTEGER NOT NULL,"
    "  digest TEXT NOT NULL,"  // of the document's JSON however it is laid out
    "  document TEXT NOT NULL);"
    "CREATE INDEX results_by_digest ON results(digest);"
    "CREATE INDEX results_by_workload ON results(r, n, machine);"
    "CREATE TABLE configurations ("
    "  result_id INTEGER NOT NULL REFERENCES results(id) ON DELETE CASCADE,"
    "  kernel TEXT NOT NULL, schedule TEXT NOT NULL, threads INTEGER NOT NULL, processes INTEGER NOT NULL,"
    "  repetitions INTEGER NOT NULL, median_ns REAL);"
    "CREATE INDEX configurations_by_result ON configurations(result_id);",
};
// The version is the number of migrations, so appending one raises it. The entry at index v takes
// a store from version v to v + 1; a store already past an entry does not run it again, so a
// schema change needs a new entry.
constexpr int kStoreVersion = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);
constexpr int kBusyTimeoutMs = 30000;

// The message is copied into the exception before unwinding finalizes statements or closes the
// connection, since either may overwrite or free SQLite's own text.
[[noreturn]] void fail(sqlite3* db) { throw StoreFailure{sqlite3_errmsg(db)}; }

// Owns one prepared statement. It must be destroyed before the connection is closed, because
// sqlite3_close refuses a connection that still has statements.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // Only the first statement of the text is compiled, so a text of several goes through
    // execute(). On failure SQLite leaves the pointer null, so nothing leaks although the
    // destructor will not run.
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) fail(db);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the string from joined()
    // may be bound. Parameters count from 1, while the columns read back count from 0.
    return check(sqlite3_bind_text(statement_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  Statement& bind(int i, std::int64_t v) { return check(sqlite3_bind_int64(statement_, i, v)); }
  Statement& bind(int i, double v) { return check(sqlite3_bind_double(statement_, i, v)); }
  Statement& bindNull(int i) { return check(sqlite3_bind_null(statement_, i)); }

  // True with a row to read, false when done.
  bool step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_);
  }
  void reset() {
    // The return code is ignored because it only repeats an error that step() has already thrown.
    // A reset alone keeps the old bindings; clearing them makes a forgotten one NULL rather than
    // the previous row's value.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  std::int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }
  double real(int column) { return sqlite3_column_double(statement_, column); }
  // Ask this before reading the same column as another type: after a conversion, SQLite no longer
  // defines the type it reports. A NULL otherwise reads as 0 or as empty text.
  bool isNull(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string text(int column) {
    // The text must be fetched before its length, since fetching may convert the value and change
    // its byte count. The pointer lasts only until the next step or reset, hence the copy.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  Statement& check(int rc) {
    if (rc != SQLITE_OK) fail(db_);
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs each statement in the text in turn, stopping at the first error, which lets one migration
// hold several CREATE statements.
void execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

// A write transaction, taken at once (so that a busy store is waited for before anything is
// read), rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { execute(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // The result is dropped because a destructor must not throw, least of all while a StoreFailure
    // is already unwinding.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    execute(db_, "COMMIT");
    // Set only once COMMIT has succeeded, so a failed commit is still rolled back by the
    // destructor.
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

int userVersion(sqlite3* db) {
  Statement s(db, "PRAGMA user_version");
  return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

// FNV-1a over the document's JSON in one layout: the same document twice has the same digest.
std::string digestOf(const ResultDocument& doc) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  // The bytes are taken as unsigned, or those above 127 would be sign-extended and change the
  // hash. The multiplication wraps modulo 2^64. A different layout or hash here would stop new
  // documents from matching the digests already stored.
  for (unsigned char c : doc.json.dump()) hash = (hash ^ c) * 0x100000001b3u;
  // Sixteen zero-padded hex digits and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The distinct values of one field over the configurations, comma-separated, in their order.
template <class Field>
std::string joined(const std::vector<Configuration>& configurations, Field field) {
  // Thread counts 1, 2, 1, 4 give "1,2,4": a repeat is dropped and the first appearance fixes the
  // place. No configurations give empty text.
  std::vector<std::string> values;
  for (const Configuration& c : configurations) {
    std::string v = field(c);
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  std::string text;
  for (const std::string& v : values) text += (text.empty() ? "" : ",") + v;
  return text;
}

bool isSqliteFile(const std::string& path) {
  std::ifstream in(pathOf(path), std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  // The explicit length of 16 takes in the null byte that ends the header, which a plain C string
  // comparison would lose. A file shorter than that, or one that cannot be read, gives false.
  return in.gcount() == 16 && std::string(header, 16) == std::string("SQLite format 3\0", 16);
}

}  // namespace

std::string resultsStorePath(const std::string& given) {
  if (!given.empty()) return given;
  // A variable that is set but empty counts as unset, here and for the folders below.
  if (const auto env = environmentText("KALVEX_RESULTS_DB"); env && !env->empty()) return *env;
#ifdef _WIN32
  const auto local = environmentText("LOCALAPPDATA");
  if (!local || local->empty()) throw StoreFailure{"%LOCALAPPDATA% is not set, so there is no folder for it"};
  return textOf(pathOf(*local) / "Kalvex" / "results.sqlite");
#else
  // A relative path is passed over in favour of HOME, as it would name a different store from each
  // working directory.
  if (const auto data = environmentText("XDG_DATA_HOME"); data && !data->empty() && (*data)[0] == '/') {
    return textOf(pathOf(*data) / "kalvex" / "results.sqlite");
  }
  const auto home = environmentText("HOME");
  if (!home || home->empty()) throw StoreFailure{"$HOME is not set, so there is no folder for it"};
  return textOf(pathOf(*home) / ".local" / "share" / "kalvex" / "results.sqlite");
#endif
}

ResultsStore::ResultsStore(const std::string& path, bool existingOnly) : path_(path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file = pathOf(path);
  // With the error code, a missing file is reported as a status instead of an exception. This one
  // status serves all the checks below, which come before SQLite touches the file.
  const fs::file_status status = fs::status(file, ec);
  // Tested before the folder is made, so that a read of a missing store leaves nothing on disk.
  if (existingOnly && !fs::exists(status)) throw StoreFailure{"there is none: nothing has been kept there"};
  if (fs::is_directory(status)) throw StoreFailure{"it is a folder"};
  // A FIFO would block the header's read below for ever, and a device is no store.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw StoreFailure{"it is not a regular file (a pipe, a device or a socket), so it was left as it is"};
  }
  if (file.has_parent_path() && !fs::is_directory(file.parent_path(), ec)) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw StoreFailure{"its folder " + textOf(file.parent_path()) + " cannot be made (" + ec.message() + ")"};
  }
  // Remembers that no file was there, which is what allows the failure paths below to delete it; a
  // file that existed is not removed.
  const bool made = !fs::exists(status);
  // An empty file is let through, because SQLite takes it for a new database.
  if (!made && fs::file_size(file, ec) != 0 && !isSqliteFile(path)) {
    throw StoreFailure{"it is not a results store (not an SQLite file), so it was left as it is"};
  }
  const int flags = SQLITE_OPEN_READWRITE | (existingOnly ? 0 : SQLITE_OPEN_CREATE);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite hands back a connection even when opening fails, unless memory ran out. Its message
    // must be read before the close, and it still has to be closed.
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    if (made) fs::remove(file, ec);
    throw StoreFailure{why};
  }
  try {
    // Comes first, so that the migration and the switch to WAL also wait for a lock instead of
    // failing at once.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // SQLite keeps this setting per connection and ignores it inside a transaction, so it goes
    // before migrate(). The cascade that clears a deleted result's configurations depends on it.
    execute(db_, "PRAGMA foreign_keys = ON");
    migrate();
    // Readers and a writer at once: a reader never makes a save wait or fail. The mode stays
    // with the file; a store that cannot take it is refused, but for one that is read-only.
    Statement mode(db_, "PRAGMA journal_mode = WAL");
    const std::string journal = mode.step() ? mode.text(0) : std::string();
    if (journal != "wal" && sqlite3_db_readonly(db_, "main") != 1) {
      throw StoreFailure{"it cannot be put in WAL mode (its journal mode stays " +
                         (journal.empty() ? std::string("unknown") : journal) + ")"};
    }
  } catch (const StoreFailure&) {
    // The destructor does not run for a constructor that throws, so the connection is closed here,
    // and before the removal, since Windows will not delete an open file.
    sqlite3_close(db_);
    db_ = nullptr;
    if (made) {  // nothing of ours is in it: a failed first save leaves no empty store behind
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(pathOf(path + suffix), ec);
    }
    throw;
  }
}

ResultsStore::~ResultsStore() { sqlite3_close(db_); }

void ResultsStore::migrate() {
  // Read without a write lock, so that opening a store that is up to date does not wait for a
  // writer.
  const int seen = userVersion(db_);
  if (seen == kStoreVersion) return;
  if (seen < 0) throw StoreFailure{"it is an SQLite file of another program, so it was left as it is"};
  if (seen > kStoreVersion) {
    throw StoreFailure{"it was written by a newer Kalvex (store version " + std::to_string(seen) + "; this one knows " +
                       std::to_string(kStoreVersion) + "), so it was left as it is"};
  }
  Transaction transaction(db_);
  const int version = userVersion(db_);  // another process may have set it up meanwhile
  // Zero is SQLite's default, so it fits a new file as well as another program's that never set a
  // version. Existing tables tell the two apart.
  if (version == 0) {
    Statement tables(db_, "SELECT count(*) FROM sqlite_master");
    if (tables.step() && tables.integer(0) != 0) {
      throw StoreFailure{"it is an SQLite file of another program, so it was left as it is"};
    }
  }
  for (int v = version; v < kStoreVersion; ++v) execute(db_, kMigrations[v]);
  execute(db_, ("PRAGMA user_version = " + std::to_string(kStoreVersion)).c_str());
  transaction.commit();
}

std::vector<ResultsStore::Saved> ResultsStore::save(const std::vector<const ResultDocument*>& documents,
                                                    const std::string* label, bool imported) {
  // Taken before the search for duplicates, so that two processes saving the same document cannot
  // both find it missing and add it.
  Transaction transaction(db_);
  Statement same(db_, "SELECT id, document FROM results WHERE digest = ?1");
  Statement insert(db_,
                   "INSERT INTO results (kind, start_time, saved_time, r, n, kernel, schedule, threads, machine, build,"
                   " label, imported, digest, document) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  Statement configuration(db_,
                          "INSERT INTO configurations (result_id, kernel, schedule, threads, processes, repetitions,"
                          " median_ns) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  const std::string now = utcNow();
  std::vector<Saved> saved;
  for (const ResultDocument* doc : documents) {
    const std::string digest = digestOf(*doc);
    std::optional<std::int64_t> existing;
    same.reset();
    same.bind(1, digest);
    while (!existing && same.step()) {
      // The digest only narrows the search; equal JSON decides, so two documents with colliding
      // digests are both kept. Rows added earlier in this call are seen too, so a document passed
      // twice gets one id.
      if (nlohmann::json::parse(same.text(1), nullptr, false) == doc->json) existing = same.integer(0);
    }
    if (existing) {
      // The existing row stays as it is: the label and the imported flag of this call are not
      // applied to it.
      saved.push_back({*existing, false});
      continue;
    }
    const auto& cs = doc->configurations;
    insert.reset();
    insert.bind(1, doc->kind).bind(2, doc->startTime).bind(3, now);
    insert.bind(4, std::int64_t{doc->r}).bind(5, std::int64_t{doc->n});
    insert.bind(6, joined(cs, [](const Configuration& c) { return c.kernel; }));
    insert.bind(7, joined(cs, [](const Configuration& c) { return c.schedule; }));
    insert.bind(8, joined(cs, [](const Configuration& c) { return std::to_string(c.threads); }));
    insert.bind(9, doc->machine).bind(10, doc->build);
    // No label is stored as NULL and an empty one as empty text, a difference that list() reports
    // through hasLabel.
    if (label != nullptr) {
      insert.bind(11, *label);
    } else {
      insert.bindNull(11);
    }
    insert.bind(12, std::int64_t{imported ? 1 : 0}).bind(13, digest).bind(14, doc->text);
    insert.step();
    // Must be read before the configurations are inserted, as each of those inserts replaces the
    // last row id.
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    for (const Configuration& c : cs) {
      configuration.reset();
      configuration.bind(1, id).bind(2, c.kernel).bind(3, c.schedule);
      configuration.bind(4, std::int64_t{c.threads}).bind(5, std::int64_t{c.processes});
      configuration.bind(6, static_cast<std::int64_t>(c.repetitionsNs.size()));
      // Without repetitions there is no median; the NULL comes back from list() as -1.
      if (c.repetitionsNs.empty()) {
        configuration.bindNull(7);
      } else {
        configuration.bind(7, summarize(c.repetitionsNs).median);
      }
      configuration.step();
    }
    saved.push_back({id, true});
  }
  transaction.commit();
  return saved;
}

std::vector<KeptResult> ResultsStore::list(const ResultFilter& filter) {
  // A NULL parameter switches its condition off, so one statement serves with either filter, both
  // or none.
  Statement results(db_,
                    "SELECT id, kind, start_time, saved_time, label, r, n, machine, build FROM results"
                    " WHERE (?1 IS NULL OR r = ?1) AND (?2 IS NULL OR n = ?2) ORDER BY id DESC LIMIT ?3");
  if (filter.r) {
    results.bind(1, std::int64_t{*filter.r});
  } else {
    results.bindNull(1);
  }
  if (filter.n) {
    results.bind(2, std::int64_t{*filter.n});
  } else {
    results.bindNull(2);
  }
  // SQLite reads a negative LIMIT as no limit, whereas 0 would return no rows.
  results.bind(3, filter.limit == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(filter.limit));
  Statement configurations(db_,
                           "SELECT kernel, schedule, threads, processes, median_ns FROM configurations"
                           " WHERE result_id = ?1 ORDER BY rowid");
  std::vector<KeptResult> kept;
  while (results.step()) {
    KeptResult k;
    k.id = results.integer(0);
    k.kind = results.text(1);
    k.startTime = results.text(2);
    k.savedTime = results.text(3);
    k.hasLabel = !results.isNull(4);
    k.label = results.text(4);
    k.r = static_cast<std::uint32_t>(results.integer(5));
    k.n = static_cast<std::uint32_t>(results.integer(6));
    k.machine = results.text(7);
    k.build = results.text(8);
    // One query is rerun for each result. The outer query, still unfinished, holds the read
    // transaction open, so both see the same state of the store.
    configurations.reset();
    configurations.bind(1, k.id);
    while (configurations.step()) {
      Configuration c;
      c.kernel = configurations.text(0);
      c.schedule = configurations.text(1);
      c.threads = static_cast<std::uint32_t>(configurations.integer(2));
      c.processes = static_cast<std::uint32_t>(configurations.integer(3));
      k.configurations.push_back(c);
      // Added in step with the configuration, so that the same index in both vectors belongs
      // together.
      k.medianNs.push_back(configurations.isNull(4) ? -1.0 : configurations.real(4));
    }
    kept.push_back(std::move(k));
  }
  return kept;
}

std::optional<std::string> ResultsStore::document(std::int64_t id) {
  Statement s(db_, "SELECT document FROM results WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

std::vector<std::int64_t> ResultsStore::remove(const std::vector<std::int64_t>& ids) {
  Transaction transaction(db_);
  Statement exists(db_, "SELECT 1 FROM results WHERE id = ?1");
  std::vector<std::int64_t> missing;
  for (std::int64_t id : ids) {
    exists.reset();
    exists.bind(1, id);
    if (!exists.step()) missing.push_back(id);
  }
  // Returning without a commit ends the transaction with nothing deleted. All ids are checked
  // before the first deletion, so an id given twice is not reported missing; its second DELETE
  // simply matches no row.
  if (!missing.empty()) return missing;
  Statement erase(db_, "DELETE FROM results WHERE id = ?1");
  for (std::int64_t id : ids) {
    erase.reset();
    erase.bind(1, id);
    erase.step();
  }
  transaction.commit();
  return {};
}

std::optional<ResultsStore::Earlier> ResultsStore::latestBefore(std::int64_t id, const ResultDocument& doc,
                                                                const Configuration& c) {
  // Only results with a lower id count, but among them the latest start time wins, not the highest
  // id. If result 3 started at 10:00 and result 5, saved later, at 09:00 the same day, a search
  // before 7 gives 3. Empty start times sort last, and equal ones fall back to the higher id.
  // Configurations without repetitions are passed over, having no times to compare.
  Statement s(db_,
              "SELECT results.id, document FROM results"
              " JOIN configurations ON configurations.result_id = results.id"
              " WHERE results.id < ?1 AND r = ?2 AND n = ?3 AND machine = ?4 AND configurations.kernel = ?5"
              " AND configurations.schedule = ?6 AND configurations.threads = ?7 AND configurations.processes = ?8"
              " AND configurations.repetitions > 0"
              " ORDER BY start_time DESC, results.id DESC LIMIT 1");
  s.bind(1, id).bind(2, std::int64_t{doc.r}).bind(3, std::int64_t{doc.n}).bind(4, doc.machine);
  s.bind(5, c.kernel).bind(6, c.schedule).bind(7, std::int64_t{c.threads}).bind(8, std::int64_t{c.processes});
  if (!s.step()) return std::nullopt;
  return Earlier{s.integer(0), s.text(1)};
}

}  // namespace kalvex
