// Vector's binary log (.blf), little-endian throughout:
//
//   file header (144 bytes): "LOGG", its size, application and format
//     versions, file size, uncompressed size, object count, the start and
//     stop time as Windows SYSTEMTIME (local time, milliseconds)
//   objects, each a 16-byte base header ("LOBJ", header size, header
//     version, object size, object type) and padding of (object size % 4)
//     bytes after it. At the top level they are log containers (type 10):
//     a 16-byte container header (compression method: 0 none, 2 zlib; the
//     uncompressed size) and the compressed bytes of an object stream in
//     which one object may continue into the next container.
//   CAN_MESSAGE (1) and CAN_MESSAGE2 (86) in that stream: a header of
//     version 1 (32 bytes: flags, client, object version, time stamp) or 2
//     (40 bytes), then channel (1 = CAN1), flags (0x01 sent, 0x80 remote),
//     DLC, identifier (bit 31: extended) and 8 data bytes. The time stamp
//     counts from the start time in units of 10 us (flags 1) or 1 ns.
//     CAN_MESSAGE2 adds the frame's length in ns and its bit count.
//   CAN_FD_MESSAGE (100): as CAN_MESSAGE to the identifier, then frame
//     length, bit count, FD flags (0x01 FD, 0x02 bit-rate switch, 0x04
//     error-state indicator), valid bytes and 64 data bytes.
//   CAN_FD_MESSAGE_64 (101): channel, DLC, valid bytes, identifier, flags
//     (0x1000 FD, 0x2000 bit-rate switch, 0x4000 error-state indicator),
//     direction at byte 34, data from byte 40. FD frames are written so.
//   CAN_ERROR (2) and CAN_ERROR_EXT (73): an error frame on its channel.
//
// Every other object is skipped by its declared size (events counted); a size that cannot be is an
// error with the byte offset. A container whose compressed bytes are all there is inflated at once;
// one cut short (or damaged) is inflated as it streams, so a cut last container still gives the
// frames it holds.
#include <zlib.h>

#include <chrono>
#include <cstring>

#include "trace/bus_load.h"
#include "trace/trace_codec.h"
#include "trace/zlib_codec.h"

namespace {

constexpr uint32_t FileSignature = 0x47474F4C;    // "LOGG"
constexpr uint32_t ObjectSignature = 0x4A424F4C;  // "LOBJ"
constexpr uint32_t FileHeaderBytes = 144;
constexpr uint32_t FileHeaderFieldBytes = 72;  // the fields before the padding
constexpr uint32_t BaseHeaderBytes = 16;
constexpr uint32_t HeaderV1Bytes = 32;  // base header and version 1 fields
constexpr uint32_t HeaderV2Bytes = 40;
constexpr uint32_t ContainerHeaderBytes = 16;
constexpr uint32_t CanMessageBytes = 16;
constexpr uint32_t CanMessage2ExtraBytes = 8;

constexpr uint32_t TypeCanMessage = 1;
constexpr uint32_t TypeCanError = 2;
constexpr uint32_t TypeLogContainer = 10;
constexpr uint32_t TypeCanErrorExt = 73;
constexpr uint32_t TypeCanMessage2 = 86;
constexpr uint32_t TypeCanFdMessage = 100;
constexpr uint32_t TypeCanFdMessage64 = 101;

// CAN_FD_MESSAGE: its body, and the FD flags byte's bits.
constexpr uint32_t CanFdMessageBytes = 84;
constexpr uint8_t FdEdl = 0x01;
constexpr uint8_t FdBrs = 0x02;
constexpr uint8_t FdEsi = 0x04;
// CAN_FD_MESSAGE_64: its body before the data, and its flags' bits.
constexpr uint32_t CanFdMessage64Bytes = 40;
constexpr uint32_t Fd64Remote = 0x0010;
constexpr uint32_t Fd64Edl = 0x1000;
constexpr uint32_t Fd64Brs = 0x2000;
constexpr uint32_t Fd64Esi = 0x4000;
// CAN_ERROR (channel and length) is the smaller; CAN_ERROR_EXT's body is
// 32 bytes.
constexpr uint32_t CanErrorBytes = 4;
constexpr uint32_t CanErrorExtBytes = 32;

constexpr uint16_t NoCompression = 0;
constexpr uint16_t ZlibDeflate = 2;

constexpr uint32_t TimeTenMicros = 1;
constexpr uint32_t TimeNanos = 2;
constexpr uint8_t FlagSent = 0x01;
constexpr uint8_t FlagRemote = 0x80;
constexpr uint32_t IdExtendedBit = 0x80000000;

// Uncompressed bytes a written container holds at most (as the common
// writers do).
constexpr size_t ContainerBytes = 128 * 1024;
// The uncompressed stream buffered while reading: the largest object read
// whole (a header of at most 64 KiB and a CAN message) fits several times.
constexpr size_t StreamBytes = 256 * 1024;
// Compressed bytes handed to zlib at a time.
constexpr size_t InflateChunk = 64 * 1024;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) {
  return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}
void Set16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Set64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// SYSTEMTIME: year, month, day of week, day, hour, minute, second, ms.
void SetSystemTime(uint8_t* p, int64_t us) {
  const CivilTime t = LocalCivil(us);
  const int fields[] = {t.year, t.month,  t.weekday, t.day,
                        t.hour, t.minute, t.second,  t.micro / 1000};
  for (int i = 0; i < 8; ++i) Set16(p + 2 * i, static_cast<uint16_t>(fields[i]));
}

// 0 when the time is not set (relative recordings).
bool GetSystemTime(const uint8_t* p, int64_t* us) {
  CivilTime t;
  t.year = Get16(p);
  if (t.year == 0) return false;
  t.month = Get16(p + 2);
  t.day = Get16(p + 6);
  t.hour = Get16(p + 8);
  t.minute = Get16(p + 10);
  t.second = Get16(p + 12);
  t.micro = Get16(p + 14) * 1000;
  return UnixFromLocal(t, us);
}

// The bit rate a CAN_MESSAGE2 shows (its bits over its length), snapped to
// the rate in common use it is close to; 0 when it is close to none.
uint32_t RateOf(uint32_t frameNs, uint8_t bits) {
  static constexpr uint32_t Common[] = {10'000,  20'000,  33'333,  50'000,  62'500,  83'333,
                                        100'000, 125'000, 250'000, 500'000, 800'000, 1'000'000};
  constexpr double Tolerance = 0.03;
  if (frameNs == 0 || bits == 0) return 0;
  const double rate = static_cast<double>(bits) * 1e9 / frameNs;
  for (uint32_t c : Common)
    if (rate > c * (1 - Tolerance) && rate < c * (1 + Tolerance)) return c;
  return 0;
}

const char* ObjectName(uint32_t type) {
  switch (type) {
    case TypeCanFdMessage:
      return "CAN_FD_MESSAGE";
    case TypeCanFdMessage64:
      return "CAN_FD_MESSAGE_64";
    case TypeCanError:
    case TypeCanErrorExt:
      return "CAN error";
    default:
      return "CAN message";
  }
}

class BlfReader final : public TraceReader {
 public:
  explicit BlfReader(const std::string& path)
      : TraceReader(path, TraceFormat::VectorBlf), stream_(StreamBytes) {}
  ~BlfReader() override {
    if (zInit_) inflateEnd(&z_);
  }

  bool OpenFile(std::string* why) { return in_.Open(path_, why); }

  std::string Place() const override { return path_ + ": byte " + std::to_string(frameAt_); }
  uint64_t BytesRead() const override { return in_.Offset(); }

  TraceRead Next(CanFrame& f) override {
    if (done_ != TraceRead::Frame) return done_;
    if (!headerRead_ && !FileHeader()) return done_;
    for (;;) {
      // The rest of the previous object, and its padding.
      while (skip_ > 0) {
        if (Available() == 0 && !Feed()) return AtEnd(skip_ > skipPad_);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(skip_, Available()));
        Take(n);
        skip_ -= n;
        if (skipPad_ > skip_) skipPad_ = skip_;
      }
      if (!Have(BaseHeaderBytes)) return AtEnd(Available() > 0);
      const uint8_t* h = stream_.data() + rpos_;
      objectAt_ = streamAt_;
      objectContainer_ = StreamContainer(streamAt_);
      if (Get32(h) != ObjectSignature) return Bad("no object signature (LOBJ)");
      const uint32_t headerSize = Get16(h + 4);
      const uint32_t version = Get16(h + 6);
      const uint32_t size = Get32(h + 8);
      const uint32_t type = Get32(h + 12);
      if (headerSize < BaseHeaderBytes || size < headerSize)
        return Bad("object size " + std::to_string(size) + " with a header of " +
                   std::to_string(headerSize) + " bytes cannot be");
      skip_ = size + size % 4;
      skipPad_ = size % 4;
      const bool fdObject = type == TypeCanFdMessage || type == TypeCanFdMessage64;
      const bool errorObject = type == TypeCanError || type == TypeCanErrorExt;
      if (type != TypeCanMessage && type != TypeCanMessage2 && !fdObject && !errorObject) {
        ++skips_.events;
        continue;
      }
      // The fixed part of each object's body, before any data it holds.
      uint32_t body = CanMessageBytes;
      if (type == TypeCanFdMessage) body = CanFdMessageBytes;
      if (type == TypeCanFdMessage64) body = CanFdMessage64Bytes;
      if (errorObject) body = CanErrorBytes;
      const uint32_t need = headerSize + body;
      if ((version != 1 || headerSize < HeaderV1Bytes) &&
          (version != 2 || headerSize < HeaderV2Bytes))
        return Bad("object header version " + std::to_string(version) + " of " +
                   std::to_string(headerSize) + " bytes is not known");
      if (size < need)
        return Bad("a " + std::string(ObjectName(type)) + " object of " + std::to_string(size) +
                   " bytes is too small");
      const bool extra = type == TypeCanMessage2 && size >= need + CanMessage2ExtraBytes;
      if (!Have(need + (extra ? CanMessage2ExtraBytes : 0))) return AtEnd(true);
      const uint8_t* o = stream_.data() + rpos_;
      const uint32_t timeFlags = Get32(o + BaseHeaderBytes);
      // Both header versions hold the time stamp at the same place.
      constexpr uint32_t StampAt = BaseHeaderBytes + 8;
      const uint64_t stamp = Get64(o + StampAt);
      const uint8_t* m = o + headerSize;
      const uint16_t channel = type == TypeCanFdMessage64 ? m[0] : Get16(m);
      if (channel < 1 || channel > 2) {
        ++skips_.otherChannels;
        continue;
      }
      f = CanFrame();
      f.chan = static_cast<uint8_t>(channel - 1);
      const int64_t offsetUs = timeFlags == TimeTenMicros
                                   ? static_cast<int64_t>(stamp) * 10
                                   : static_cast<int64_t>((stamp + 500) / 1000);
      f.timeUs = originUs_ + offsetUs;
      frameAt_ = objectContainer_;
      if (errorObject) {
        f.error = true;
        return TraceRead::Frame;
      }
      uint32_t rawId = 0;
      if (type == TypeCanFdMessage64) {
        // channel, DLC, valid bytes, tx count, identifier, frame length,
        // flags, two bit timings, two time offsets, bit count, direction,
        // the offset of extended data, CRC; then the data.
        const uint8_t dlc = m[1];
        const uint8_t valid = m[2];
        rawId = Get32(m + 4);
        const uint32_t flags = Get32(m + 12);
        f.sent = m[34] != 0;
        f.fd = flags & Fd64Edl;
        f.brs = f.fd && (flags & Fd64Brs);
        f.esi = f.fd && (flags & Fd64Esi);
        f.remote = !f.fd && (flags & Fd64Remote);
        const uint8_t len = f.fd ? FdLenOfCode[dlc & 0xF] : std::min<uint8_t>(dlc, MaxDlc);
        f.len = std::min<uint8_t>(valid, len);
        if (!f.remote && f.len) {
          if (size < need + f.len)
            return Bad("a CAN_FD_MESSAGE_64 object of " + std::to_string(size) +
                       " bytes cannot hold its " + std::to_string(f.len) + " data bytes");
          if (!Have(need + f.len)) return AtEnd(true);
          std::memcpy(f.data, stream_.data() + rpos_ + need, f.len);
        }
      } else {
        // CAN_MESSAGE(2) and CAN_FD_MESSAGE: channel, flags, DLC,
        // identifier; CAN_FD_MESSAGE then frame length, bit count, FD
        // flags, valid bytes and 64 data bytes.
        const uint8_t flags = m[2];
        const uint8_t dlc = m[3];
        rawId = Get32(m + 4);
        f.sent = flags & FlagSent;
        f.remote = flags & FlagRemote;
        if (type == TypeCanFdMessage) {
          const uint8_t fdFlags = m[13];
          f.fd = fdFlags & FdEdl;
          f.brs = f.fd && (fdFlags & FdBrs);
          f.esi = f.fd && (fdFlags & FdEsi);
          if (f.fd) f.remote = false;
          const uint8_t len = f.fd ? FdLenOfCode[dlc & 0xF] : std::min<uint8_t>(dlc, MaxDlc);
          f.len = std::min<uint8_t>(m[14], len);
          if (!f.remote) std::memcpy(f.data, m + 20, f.len);
        } else {
          f.len = std::min<uint8_t>(dlc, MaxDlc);
          if (!f.remote) std::memcpy(f.data, m + 8, f.len);
        }
      }
      f.extended = rawId & IdExtendedBit;
      f.id = rawId & ~IdExtendedBit;
      if (f.id > (f.extended ? ExtIdMax : StdIdMax))
        return Bad("identifier " + std::to_string(f.id) + " is out of range");
      if (extra) StateBitrate(f.chan, RateOf(Get32(m + CanMessageBytes), m[CanMessageBytes + 4]));
      frameAt_ = objectContainer_;
      return TraceRead::Frame;
    }
  }

 private:
  size_t Available() const { return wpos_ - rpos_; }
  void Take(size_t n) {
    rpos_ += n;
    streamAt_ += n;
  }

  // At least n bytes of the object stream at rpos_; false at its end.
  bool Have(size_t n) {
    while (Available() < n)
      if (!Feed()) return false;
    return true;
  }

  // The file offset of the container that produced stream byte `at`.
  uint64_t StreamContainer(uint64_t at) const {
    return at >= containerStreamAt_ ? containerAt_ : prevContainerAt_;
  }

  bool FileHeader() {
    headerRead_ = true;
    uint8_t h[FileHeaderFieldBytes];
    const size_t got = in_.Read(h, sizeof h);
    if (in_.Failed()) return ReadFailed();
    if (got == 0) {
      // An empty file: no frames (as an empty text recording).
      done_ = TraceRead::End;
      return false;
    }
    if (got >= 4 && Get32(h) != FileSignature) {
      why_ = path_ + ": byte 0: no BLF file signature (LOGG)";
      done_ = TraceRead::Failed;
      return false;
    }
    if (got < sizeof h) {
      why_ = path_ + ": the file ends within its " + std::to_string(FileHeaderBytes) +
             "-byte header (cut short)";
      done_ = TraceRead::Cut;
      return false;
    }
    const uint32_t headerSize = Get32(h + 4);
    if (headerSize < FileHeaderFieldBytes) {
      why_ =
          path_ + ": byte 4: a file header of " + std::to_string(headerSize) + " bytes cannot be";
      done_ = TraceRead::Failed;
      return false;
    }
    if (!GetSystemTime(h + 40, &originUs_)) originUs_ = 0;
    if (in_.Skip(headerSize - FileHeaderFieldBytes) < headerSize - FileHeaderFieldBytes) {
      if (in_.Failed()) return ReadFailed();
      why_ = path_ + ": the file ends within its " + std::to_string(headerSize) +
             "-byte header (cut short)";
      done_ = TraceRead::Cut;
      return false;
    }
    return true;
  }

  bool ReadFailed() {
    why_ = path_ + ": " + SystemReason(in_.Error());
    done_ = TraceRead::Failed;
    return false;
  }

  // More of the object stream: inflates the current container further or
  // opens the next one. False at the end of the file (fileCut_ says whether
  // it ended in the middle of something) or on a failure (done_ set).
  bool Feed() {
    if (done_ != TraceRead::Frame) return false;
    if (rpos_ > 0) {
      std::memmove(stream_.data(), stream_.data() + rpos_, wpos_ - rpos_);
      wpos_ -= rpos_;
      rpos_ = 0;
    }
    for (;;) {
      if (!inContainer_) {
        if (!NextContainer()) return false;
        continue;
      }
      std::string_view chunk;
      if (compressedLeft_ > 0) {
        // A compressed container not yet begun is asked for whole.
        const uint64_t want =
            method_ == ZlibDeflate && !streaming_ ? TraceInput::BufferBytes : InflateChunk;
        chunk = in_.Peek(static_cast<size_t>(std::min<uint64_t>(compressedLeft_, want)));
        if (in_.Failed()) return ReadFailed();
        if (chunk.empty()) {
          fileCut_ = true;
          return false;
        }
        chunk =
            chunk.substr(0, static_cast<size_t>(std::min<uint64_t>(chunk.size(), compressedLeft_)));
      }
      const size_t before = wpos_;
      size_t used = 0;
      bool ended = false;
      size_t made = 0;
      if (method_ == ZlibDeflate && !streaming_ && chunk.size() == compressedLeft_ &&
          whole_.Inflate(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(),
                         stream_.data() + wpos_, StreamBytes - wpos_, &used, &made)) {
        wpos_ += made;
        ended = true;
      } else if (method_ == NoCompression) {
        used = std::min(chunk.size(), StreamBytes - wpos_);
        std::memcpy(stream_.data() + wpos_, chunk.data(), used);
        wpos_ += used;
        ended = compressedLeft_ == used;
      } else {
        if (!streaming_) {
          const int rc = zInit_ ? inflateReset(&z_) : inflateInit(&z_);
          if (rc != Z_OK) return ContainerFail("zlib could not start");
          zInit_ = true;
          streaming_ = true;
        }
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z_.avail_in = static_cast<uInt>(chunk.size());
        z_.next_out = stream_.data() + wpos_;
        z_.avail_out = static_cast<uInt>(StreamBytes - wpos_);
        const int rc = inflate(&z_, Z_NO_FLUSH);
        used = chunk.size() - z_.avail_in;
        wpos_ = StreamBytes - z_.avail_out;
        if (rc == Z_STREAM_END) {
          ended = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
          return ContainerFail(std::string("its compressed data is damaged (zlib: ") +
                               (z_.msg ? z_.msg : "error " + std::to_string(rc)) + ")");
        } else if (used == 0 && wpos_ == before && compressedLeft_ == 0) {
          return ContainerFail("its compressed data ends early");
        }
      }
      in_.Consume(used);
      compressedLeft_ -= used;
      if (ended) {
        // What follows the compressed data, and the padding, is passed when
        // the next container is opened, after this one's frames.
        pendingSkip_ = compressedLeft_ + containerPad_;
        compressedLeft_ = 0;
        inContainer_ = false;
      }
      if (wpos_ > before) return true;
    }
  }

  // Reads top-level objects up to the next log container; false at the end
  // of the file or on a failure.
  bool NextContainer() {
    if (pendingSkip_) {
      const uint64_t rest = pendingSkip_;
      pendingSkip_ = 0;
      const uint64_t skipped = in_.Skip(rest);
      if (skipped < rest) {
        // A last container without its padding is whole.
        fileCut_ = skipped < rest - containerPad_;
        return false;
      }
    }
    for (;;) {
      const uint64_t at = in_.Offset();
      uint8_t h[BaseHeaderBytes + ContainerHeaderBytes];
      const size_t got = in_.Read(h, BaseHeaderBytes);
      if (in_.Failed()) return ReadFailed();
      if (got == 0) return false;
      if (got < BaseHeaderBytes) {
        fileCut_ = true;
        return false;
      }
      if (Get32(h) != ObjectSignature) return TopFail(at, "no object signature (LOBJ)");
      const uint32_t headerSize = Get16(h + 4);
      const uint32_t size = Get32(h + 8);
      const uint32_t type = Get32(h + 12);
      if (headerSize < BaseHeaderBytes || size < headerSize)
        return TopFail(at, "object size " + std::to_string(size) + " with a header of " +
                               std::to_string(headerSize) + " bytes cannot be");
      if (type != TypeLogContainer) {
        ++skips_.events;
        const uint64_t rest = size - BaseHeaderBytes + size % 4;
        if (in_.Skip(rest) < rest) {
          fileCut_ = true;
          return false;
        }
        continue;
      }
      if (size < BaseHeaderBytes + ContainerHeaderBytes)
        return TopFail(at, "a log container of " + std::to_string(size) + " bytes cannot be");
      const size_t got2 = in_.Read(h + BaseHeaderBytes, ContainerHeaderBytes);
      if (in_.Failed()) return ReadFailed();
      if (got2 < ContainerHeaderBytes) {
        fileCut_ = true;
        return false;
      }
      method_ = Get16(h + BaseHeaderBytes);
      if (method_ != NoCompression && method_ != ZlibDeflate)
        return TopFail(at, "compression method " + std::to_string(method_) + " is not known");
      prevContainerAt_ = containerAt_;
      prevContainerStreamAt_ = containerStreamAt_;
      containerAt_ = at;
      containerStreamAt_ = streamAt_ + Available();
      compressedLeft_ = size - BaseHeaderBytes - ContainerHeaderBytes;
      containerPad_ = size % 4;
      inContainer_ = true;
      streaming_ = false;
      return true;
    }
  }

  bool ContainerFail(const std::string& reason) {
    return TopFail(containerAt_, "log container: " + reason);
  }

  bool TopFail(uint64_t at, const std::string& reason) {
    why_ = path_ + ": byte " + std::to_string(at) + ": " + reason;
    done_ = TraceRead::Failed;
    return false;
  }

  // A malformed object in the stream.
  TraceRead Bad(const std::string& reason) {
    if (done_ != TraceRead::Frame) return done_;
    why_ = path_ + ": byte " + std::to_string(objectContainer_) +
           " (log container), uncompressed byte " +
           std::to_string(objectAt_ - (objectContainer_ == containerAt_ ? containerStreamAt_
                                                                        : prevContainerStreamAt_)) +
           ": " + reason;
    return done_ = TraceRead::Failed;
  }

  // The stream ended: cleanly, or in the middle of an object.
  TraceRead AtEnd(bool inObject) {
    if (done_ != TraceRead::Frame) return done_;
    if (inObject || fileCut_) {
      why_ = path_ + ": byte " + std::to_string(in_.Offset()) +
             ": the file ends in the middle of " +
             (inObject ? std::string("an object") : std::string("a log container")) +
             " (cut short); every frame before it was read";
      return done_ = TraceRead::Cut;
    }
    return done_ = TraceRead::End;
  }

  TraceInput in_;
  bool headerRead_ = false;
  TraceRead done_ = TraceRead::Frame;
  int64_t originUs_ = 0;

  // The container being inflated: at once, or as it streams.
  ZlibWholeInflater whole_;
  z_stream z_{};
  bool zInit_ = false;
  bool streaming_ = false;
  uint16_t method_ = NoCompression;
  uint64_t containerAt_ = 0, prevContainerAt_ = 0;
  uint64_t containerStreamAt_ = 0, prevContainerStreamAt_ = 0;  // stream offset of its first byte
  uint64_t compressedLeft_ = 0;
  uint32_t containerPad_ = 0;
  uint64_t pendingSkip_ = 0;
  bool inContainer_ = false;
  bool fileCut_ = false;

  // The object stream: bytes [rpos_, wpos_) of stream_, the first of them
  // at streamAt_ of the whole stream.
  std::vector<uint8_t> stream_;
  size_t rpos_ = 0, wpos_ = 0;
  uint64_t streamAt_ = 0;
  uint64_t skip_ = 0;     // bytes of the current object still to pass
  uint64_t skipPad_ = 0;  // of which its padding
  uint64_t objectAt_ = 0, objectContainer_ = 0;
  uint64_t frameAt_ = 0;
};

class BlfEncoder final : public TraceEncoder {
 public:
  BlfEncoder() { buffer_.reserve(ContainerBytes); }

  void Begin(TraceOutput& out) override {
    uint8_t h[FileHeaderBytes];
    Header(h);
    out.Put(std::string_view(reinterpret_cast<const char*>(h), sizeof h));
    if (!deflate_.Ready()) return out.Fail("the compressor could not start");
  }

  void Frame(const CanFrame& f, TraceOutput& out) override {
    if (!started_) {
      // The start time in the header has milliseconds only: counting from
      // the first frame's millisecond keeps every time exact.
      startUs_ = FloorDiv(f.timeUs, 1000) * 1000;
      started_ = true;
    }
    const int64_t rel = f.timeUs - startUs_;
    if (rel < 0) return out.Fail(EarlierThanStartReason(f.timeUs, startUs_));
    lastUs_ = f.timeUs;
    if (f.fd || f.error) return Other(f, static_cast<uint64_t>(rel) * 1000, out);
    // With the bit rate known, CAN_MESSAGE2: the frame's length on the wire
    // and its bits, from which readers (this one, stats) take the rate.
    const bool withLength = bitsPerSecond != 0;
    const uint32_t size =
        HeaderV1Bytes + CanMessageBytes + (withLength ? CanMessage2ExtraBytes : 0);
    if (buffer_.size() + size > ContainerBytes) Container(out);
    uint8_t o[HeaderV1Bytes + CanMessageBytes + CanMessage2ExtraBytes] = {};
    Set32(o, ObjectSignature);
    Set16(o + 4, HeaderV1Bytes);
    Set16(o + 6, 1);
    Set32(o + 8, size);
    Set32(o + 12, withLength ? TypeCanMessage2 : TypeCanMessage);
    Set32(o + 16, TimeNanos);
    Set64(o + 24, static_cast<uint64_t>(rel) * 1000);
    uint8_t* m = o + HeaderV1Bytes;
    Set16(m, static_cast<uint16_t>(f.chan + 1));
    m[2] = static_cast<uint8_t>((f.sent ? FlagSent : 0) | (f.remote ? FlagRemote : 0));
    m[3] = f.len;
    Set32(m + 4, f.id | (f.extended ? IdExtendedBit : 0));
    if (!f.remote) std::memcpy(m + 8, f.data, f.len);
    if (withLength) {
      const int bits = FrameBits(f) - InterframeBits;  // the frame itself
      Set32(m + CanMessageBytes,
            static_cast<uint32_t>(
                (static_cast<uint64_t>(bits) * 1'000'000'000 + bitsPerSecond / 2) / bitsPerSecond));
      m[CanMessageBytes + 4] = static_cast<uint8_t>(bits);
    }
    buffer_.insert(buffer_.end(), o, o + size);
    ++objects_;
  }

  void Hold(TraceOutput& out) override {
    if (!buffer_.empty()) Container(out);
  }

  // An FD frame as CAN_FD_MESSAGE_64 holding its data bytes only; an error
  // frame as CAN_ERROR_EXT as python-can writes it (no details).
  void Other(const CanFrame& f, uint64_t relNs, TraceOutput& out) {
    const uint32_t body = f.fd ? CanFdMessage64Bytes + f.len : CanErrorExtBytes;
    const uint32_t size = HeaderV1Bytes + body;
    const uint32_t padded = size + size % 4;
    if (buffer_.size() + padded > ContainerBytes) Container(out);
    uint8_t o[HeaderV1Bytes + CanFdMessage64Bytes + MaxFdLen + 4] = {};
    Set32(o, ObjectSignature);
    Set16(o + 4, HeaderV1Bytes);
    Set16(o + 6, 1);
    Set32(o + 8, size);
    Set32(o + 12, f.fd ? TypeCanFdMessage64 : TypeCanErrorExt);
    Set32(o + 16, TimeNanos);
    Set64(o + 24, relNs);
    uint8_t* m = o + HeaderV1Bytes;
    if (f.fd) {
      m[0] = static_cast<uint8_t>(f.chan + 1);
      m[1] = static_cast<uint8_t>(FdCodeOfLen(f.len));
      m[2] = f.len;
      Set32(m + 4, f.id | (f.extended ? IdExtendedBit : 0));
      Set32(m + 12, Fd64Edl | (f.brs ? Fd64Brs : 0) | (f.esi ? Fd64Esi : 0));
      m[34] = f.sent ? 1 : 0;
      std::memcpy(m + CanFdMessage64Bytes, f.data, f.len);
    } else {
      Set16(m, static_cast<uint16_t>(f.chan + 1));
    }
    buffer_.insert(buffer_.end(), o, o + padded);
    ++objects_;
  }

  void Finish(TraceOutput& out) override {
    if (!started_) {
      startUs_ = lastUs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() *
                           1000;
      started_ = true;
    }
    if (!buffer_.empty())
      Container(out);
    else
      UpdateHeader(out);
  }

 private:
  void Header(uint8_t* h) const {
    std::memset(h, 0, FileHeaderBytes);
    Set32(h, FileSignature);
    Set32(h + 4, FileHeaderBytes);
    // The binary log format's version, as current writers state it.
    h[12] = 2;
    h[13] = 6;
    h[14] = 8;
    h[15] = 1;
    Set64(h + 16, fileSize_);
    Set64(h + 24, uncompressed_);
    Set32(h + 32, static_cast<uint32_t>(objects_));
    if (started_) {
      SetSystemTime(h + 40, startUs_);
      SetSystemTime(h + 56, lastUs_);
    }
  }

  // Compresses the buffered objects into one log container and rewrites the
  // file header, so the file is whole after every container.
  void Container(TraceOutput& out) {
    if (!out.Writable()) return;
    if (!deflate_.Compress(buffer_.data(), buffer_.size(), &compressed_))
      return out.Fail("the compressor failed");
    const uint32_t data = static_cast<uint32_t>(compressed_.size());
    const uint32_t size = BaseHeaderBytes + ContainerHeaderBytes + data;
    uint8_t h[BaseHeaderBytes + ContainerHeaderBytes] = {};
    Set32(h, ObjectSignature);
    Set16(h + 4, BaseHeaderBytes);
    Set16(h + 6, 1);
    Set32(h + 8, size);
    Set32(h + 12, TypeLogContainer);
    Set16(h + 16, ZlibDeflate);
    Set32(h + 24, static_cast<uint32_t>(buffer_.size()));
    out.Put(std::string_view(reinterpret_cast<const char*>(h), sizeof h));
    out.Put(std::string_view(reinterpret_cast<const char*>(compressed_.data()), data));
    static constexpr char Padding[4] = {};
    out.Put(std::string_view(Padding, size % 4));
    uncompressed_ += BaseHeaderBytes + ContainerHeaderBytes + buffer_.size();
    buffer_.clear();
    UpdateHeader(out);
  }

  void UpdateHeader(TraceOutput& out) {
    fileSize_ = out.Size();
    uint8_t h[FileHeaderBytes];
    Header(h);
    out.WriteAt(0, h, sizeof h);
  }

  ZlibCompressor deflate_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> compressed_;
  bool started_ = false;
  int64_t startUs_ = 0, lastUs_ = 0;
  uint64_t objects_ = 0;
  uint64_t uncompressed_ = FileHeaderBytes;
  uint64_t fileSize_ = 0;
};

}  // namespace

std::unique_ptr<TraceReader> OpenBlfReader(const std::string& path, std::string* why) {
  auto r = std::make_unique<BlfReader>(path);
  if (!r->OpenFile(why)) return nullptr;
  return r;
}

std::unique_ptr<TraceEncoder> MakeBlfEncoder() {
  return std::make_unique<BlfEncoder>();
}
