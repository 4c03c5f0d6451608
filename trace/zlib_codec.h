// Whole zlib streams (a two-byte header, deflate data, an Adler-32), as the
// binary log's containers hold them. With libdeflate where the build has it
// (Linux: several times faster than zlib at the same size), with zlib where
// it has not (the Windows build); the choice is made when building.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ZlibCompressor {
 public:
  ZlibCompressor();
  ~ZlibCompressor();
  ZlibCompressor(const ZlibCompressor&) = delete;
  ZlibCompressor& operator=(const ZlibCompressor&) = delete;

  // False when the library could not start (out of memory).
  bool Ready() const;
  // Compresses in[0, n) into one whole stream in *out; false on a failure.
  bool Compress(const uint8_t* in, size_t n, std::vector<uint8_t>* out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Inflates a whole stream at once. False when it cannot: damaged data, more
// output than fits, or no such inflater in this build. The caller then
// inflates the stream as it comes with zlib, which yields what comes before
// a fault or a cut and says what went wrong.
class ZlibWholeInflater {
 public:
  ZlibWholeInflater();
  ~ZlibWholeInflater();
  ZlibWholeInflater(const ZlibWholeInflater&) = delete;
  ZlibWholeInflater& operator=(const ZlibWholeInflater&) = delete;

  // in[0, n) holds the stream and perhaps bytes after it; out has room for
  // cap bytes. *used: the stream's compressed bytes, *made: what it gave.
  bool Inflate(const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t* used, size_t* made);

 private:
  struct State;
  std::unique_ptr<State> s_;
};
