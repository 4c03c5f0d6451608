// TScratchFile: a file of the program's own that nothing else reads, written
// once in order and then read through a read-only memory map, so that only
// the pages read are resident and the system's file cache holds the rest.
// It has no name on disk once made (POSIX: unlinked at once; Windows:
// deleted when its handle closes), so its disk space comes back when it is
// closed, the program ends or the program is killed. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TScratchFile {
 public:
  TScratchFile();
  ~TScratchFile();
  TScratchFile(const TScratchFile&) = delete;
  TScratchFile& operator=(const TScratchFile&) = delete;

  // Makes the file in folder; false with "FOLDER: reason" in *why.
  bool Create(const std::string& folder, std::string* why);
  // Buffered; false from the first failure on (Why() says it).
  bool Append(const void* data, size_t n);
  // Bytes appended so far.
  uint64_t Size() const { return size_; }
  // After the last Append: the file becomes readable through Data(); false
  // with the reason in *why.
  bool Map(std::string* why);
  // The mapped bytes (null when the file is empty or not mapped yet).
  const uint8_t* Data() const { return data_; }
  // Bytes [offset, offset + n) need not stay resident: a pass over the
  // whole file does not leave all of it in the process's memory. A later
  // read brings them back from the file cache. Any thread.
  void Release(uint64_t offset, uint64_t n) const;
  // Unmaps and closes; the disk space comes back.
  void Close();
  const std::string& Why() const { return why_; }

 private:
  bool Spill();
  bool Fail(const std::string& what, int error);

  std::string folder_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  uint64_t size_ = 0;
  std::string why_;
  const uint8_t* data_ = nullptr;
#ifdef _WIN32
  void* file_ = nullptr;     // HANDLE
  void* mapping_ = nullptr;  // HANDLE
#else
  int fd_ = -1;
#endif
};
