// The owner's side of a queue: taking its entries in batches.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "file/file.h"
#include "file/state.h"
#include "platform/platform.h"

namespace File {

namespace {

// How long a batch's file is kept after its last entry was carried, for an
// appender that opened the queue before it was taken and writes late: an
// open, a write and a close over a network drive, with room to spare.
constexpr long long GraceNanos = 2'000'000'000;

// The width of the progress record: a byte offset in decimal, written in
// place, so a kill leaves the old or the new number.
constexpr int ProgressWidth = 20;

bool IsHeader(std::string_view line) { return line.starts_with("---"); }

// The batch's progress record: how far its entries have been carried; 0
// when there is none, -1 when the file server answered the read with an
// error (smbnetfs does under load): the batch must not start over then.
long long ReadProgress(const std::string& path) {
  std::string text;
  errno = 0;
  if (!Platform::Current().ReadFile(path, &text)) return errno == EIO ? -1 : 0;
  return std::max(0LL, std::atoll(text.c_str()));
}

std::string ProgressText(long long offset) {
  char text[ProgressWidth + 1];
  std::snprintf(text, sizeof text, "%*lld", ProgressWidth, offset);
  return text;
}

// A retired batch's name: the queue's + ".spent." + the length carried +
// "." + a counter, so its late growth can be told at any later start.
std::string SpentName(const std::string& queue, long long length, int n) {
  return queue + ".spent." + std::to_string(length) + "." + std::to_string(n);
}

}  // namespace

std::vector<QueueEntry> SplitEntries(std::string_view content) {
  std::vector<QueueEntry> entries;
  QueueEntry current;
  bool open = false;        // an entry has begun
  bool seenHeader = false;  // lines before the first header belong to it
  Platform::ForEachLine(content, [&](const Platform::Line& line) {
    const size_t end = line.offset + line.text.size() + size_t(line.endLength);
    if (IsHeader(line.text)) {
      if (seenHeader) {
        entries.push_back(std::move(current));
        current = QueueEntry{};
      }
      seenHeader = true;
    } else {
      current.text += line.text;
      current.text += "\r\n";
    }
    open = true;
    current.end = end;
    return true;
  });
  if (open) entries.push_back(std::move(current));
  return entries;
}

QueueDrain::QueueDrain(const std::string& queue)
    : queue_(queue), taken_(queue + ".taken"), progress_(queue + ".carried") {
  Platform::Env& env = Platform::Current();
  const std::string folder = queue.substr(0, queue.rfind('\\'));
  const std::string prefix = queue.substr(queue.rfind('\\') + 1) + ".spent.";
  // Batches retired before a stop get their grace again from now.
  for (const std::string& name : env.ListFiles(folder))
    if (name.starts_with(prefix))
      spent_.push_back({folder + "\\" + name,
                        std::atoll(name.c_str() + prefix.size()),
                        env.MonotonicNanos()});
  batch_ = HoldsBatch();
}

bool QueueDrain::HasBatch() const { return batch_; }

bool QueueDrain::HoldsBatch() const {
  return Platform::Current().KindOf(taken_) == Platform::Kind::File;
}

QueueDrain::Result QueueDrain::Take() {
  Platform::Env& env = Platform::Current();
  // The one look of an idle poll: the length, asked of the file server on a
  // network mount, where another computer's append raises no notice.
  if (env.FileLength(queue_) <= 0) return Result::Idle;
  // No writer of this system is half way through an append while the queue
  // changes its name.
  Internal::QueueLock lock(queue_);
  // Taken unlocked, a batch could lose the entry another computer appends
  // in that moment: left for the next look.
  if (!lock.held()) return Result::Stuck;
  // A record left by a stop after its batch was retired must not count
  // against the next one at a later start. Looked for only when one may be
  // there: on a network mount each look at a missing name lists the folder.
  if (recorded_ &&
      (env.DeleteFile(progress_) || !env.FileExists(progress_, nullptr)))
    recorded_ = false;
  if (env.LinkNoReplace(queue_, taken_)) {
    // The queue's name goes to a new, empty file in one step, so a writer
    // never finds the queue missing.
    if (!GiveQueueANewFile()) {
      env.DeleteFile(taken_);
      return Result::Stuck;
    }
  } else if (env.RenameNoReplace(queue_, taken_)) {
    // Without hard links (SMB): the queue stays, empty, made anew as any
    // missing file is made (on smbnetfs never by a create that truncates);
    // one made all the same meanwhile is kept.
    env.AppendToFile(queue_, "");
  } else {
    // A batch this run did not take (put there by hand) is carried out as
    // one left by a stop would be.
    batch_ = HoldsBatch();
    return batch_ ? Result::Carried : Result::Stuck;
  }
  batch_ = true;
  takenHere_ = true;
  carried_ = 0;
  takenNanos_ = env.MonotonicNanos();
  return Result::Carried;
}

bool QueueDrain::GiveQueueANewFile() {
  return Platform::Current().ReplaceFile(queue_, "");
}

bool QueueDrain::StillTheQueue() const {
  Platform::Env& env = Platform::Current();
  Platform::FileSignature queue, taken;
  return env.Signature(queue_, &queue) && env.Signature(taken_, &taken) &&
         queue.device == taken.device && queue.inode == taken.inode;
}

QueueDrain::Result QueueDrain::CarryBatch(const Carry& carry) {
  Platform::Env& env = Platform::Current();
  std::string content;
  if (!env.ReadFile(taken_, &content)) {
    batch_ = HoldsBatch();
    return Result::Stuck;
  }
  // How far a batch this run took was carried it knows; the record is read
  // for one left by a stop.
  long long done = carried_;
  if (!takenHere_) {
    const long long recorded = ReadProgress(progress_);
    if (recorded < 0) return Result::Stuck;
    done = std::max(recorded, carried_);
  }
  std::unique_ptr<Platform::LockedFile> record;
  const std::vector<QueueEntry> entries = SplitEntries(content);
  for (const QueueEntry& entry : entries) {
    if (static_cast<long long>(entry.end) <= done) continue;
    if (Platform::StopRequested()) return Result::Carried;
    if (!entry.text.empty()) carry(entry.text);
    // A stop may have cut the entry's work short (a wait given up): it is
    // carried out again at the next start.
    if (Platform::StopRequested()) return Result::Carried;
    // One small write in place per entry: a kill brings back at most the
    // one entry it interrupted. None for the last: the batch is renamed
    // away next, and a kill in between brings back that one entry; a batch
    // of one entry, a single hop's, makes no record at all.
    if (&entry != &entries.back()) {
      if (!record) record = env.OpenLocked(progress_, true);
      if (record) {
        recorded_ = true;
        record->WriteAt(0, ProgressText(static_cast<long long>(entry.end)));
      }
    }
    done = carried_ = static_cast<long long>(entry.end);
  }
  record.reset();
  // The batch's file only grows: a read that ends before what was carried
  // of it already was short (a file server that answered with an old
  // length), and the entries up to there must not come back as late ones.
  const long long length =
      std::max(static_cast<long long>(content.size()), done);
  // Retired under a new name at once, so the next batch can be taken; the
  // file itself stays for the grace of a late appender. Numbered on from
  // the last one: the names of the batches still in their grace are not
  // tried again, each a round trip on a network mount.
  for (int tried = 0; tried < 1000; ++tried) {
    const std::string spent = SpentName(queue_, length, spentNumber_++);
    if (env.RenameNoReplace(taken_, spent)) {
      batch_ = false;
      carried_ = 0;
      spent_.push_back({spent, length,
                        takenNanos_ >= 0 ? takenNanos_ : env.MonotonicNanos()});
      takenHere_ = false;
      if (recorded_ && env.DeleteFile(progress_)) recorded_ = false;
      break;
    }
    if (!env.FileExists(spent, nullptr)) break;  // cannot rename: kept
  }
  takenNanos_ = -1;
  return Result::Carried;
}

bool QueueDrain::CarryLateEntries(const Carry& carry, long long afterNanos) {
  Platform::Env& env = Platform::Current();
  const long long now = env.MonotonicNanos();
  bool carried = false;
  for (auto spent = spent_.begin(); spent != spent_.end();) {
    if (now - spent->retiredNanos < afterNanos) {
      ++spent;
      continue;
    }
    std::string content;
    if (env.ReadFile(spent->path, &content) &&
        static_cast<long long>(content.size()) > spent->length) {
      // Written after the batch was read: entries of their own.
      for (QueueEntry& entry : SplitEntries(
               std::string_view(content).substr(size_t(spent->length))))
        if (!entry.text.empty()) {
          carry(entry.text);
          carried = true;
        }
      spent->length = static_cast<long long>(content.size());
    }
    // A file still held open by a late appender cannot be deleted on SMB:
    // it is looked at again later.
    if (env.DeleteFile(spent->path) || !env.FileExists(spent->path, nullptr))
      spent = spent_.erase(spent);
    else
      ++spent;
  }
  return carried;
}

QueueDrain::Result QueueDrain::Run(const Carry& carry) {
  // Late entries wait while entries are queued: on a network mount the
  // look at a spent batch costs round trips that would hold up the entries
  // at hand. Past twice their grace they are looked at all the same, so a
  // queue that never runs empty keeps none for long.
  bool late = CarryLateEntries(carry, 2 * GraceNanos);
  // A stop between the two steps of taking left the batch under both names.
  if (batch_ && StillTheQueue() && !GiveQueueANewFile()) return Result::Stuck;
  if (!batch_) {
    const Result taken = Take();
    if (taken == Result::Idle)
      late = CarryLateEntries(carry, GraceNanos) || late;
    if (taken != Result::Carried) return late ? Result::Carried : taken;
  }
  // A batch taken is a change, even when none of its entries had text.
  return CarryBatch(carry);
}

}  // namespace File
