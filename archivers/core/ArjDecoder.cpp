/*
 * Decodes ARJ entry data: methods 1 to 3 through Huffman codes sent with each block, method 4
 * through fixed unary-prefixed codes. A bit reader takes MSB-first bits from one byte range, feeds
 * zeros past its end and records the overrun. The decoders turn those bits into literals and
 * back-references, which an output window checks against the window reach and the declared size
 * before handing bytes to the sink. Each call builds its own reader, window and codes, so calls
 * share no state.
 */
#include "ArjDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kWindowSize = 26624;                  // the farthest a match may reach back
constexpr int kThreshold = 3;                            // the shortest match
// 255 + 256 + 2 - 3 gives 510 symbols: 0 to 255 are literal bytes, and 256 to 509 are match
// lengths 3 to 256.
constexpr int kCodeSymbols = 255 + 256 + 2 - kThreshold; // literals and lengths (NC)
constexpr int kPositionSymbols = 17;                     // position classes (NP)
constexpr int kLengthSymbols = 19;                       // code-length code (NT)

// MSB-first bits of a range, padded with zeros beyond its end so that a
// lookahead never fails; reading past the real end is reported by Overrun().
class TBitReader {
public:
    TBitReader(TByteSource& source, uint64_t offset, uint64_t length)
        : in_(source, offset, length), limitBits_(length * 8) {}

    // A count of zero returns at once because shifting the 64-bit buffer right by 64 is undefined;
    // Get(0) happens whenever a variable-width field has width zero.
    uint32_t Peek(int count) {
        if (count == 0)
            return 0;
        if (bits_ < count)
            Refill();
        return static_cast<uint32_t>(buffer_ >> (64 - count));
    }
    void Skip(int count) {
        if (count == 0)
            return;
        if (bits_ < count)
            Refill();
        buffer_ <<= count;
        bits_ -= count;
        // Only consumed bits count toward Overrun: peeking into the zero padding does no harm, but
        // consuming it means the data ended early, e.g. a 10-byte range overruns at its 81st
        // consumed bit.
        consumedBits_ += static_cast<uint64_t>(count);
    }
    uint32_t Get(int count) {
        uint32_t value = Peek(count);
        Skip(count);
        return value;
    }
    bool Overrun() const { return consumedBits_ > limitBits_; }
    bool IoError() const { return ioError_; }

private:
    // Tops the buffer up past 56 bits one byte at a time, each byte placed just below the bits
    // already held. A new chunk is fetched only when the current one is spent and the range still
    // has bytes; after a failed fetch or the range's end, zeros follow.
    void Refill() {
        while (bits_ <= 56) {
            if (pos_ == end_ && !ioError_ && in_.Left() > 0) {
                size_t size = 0;
                if (in_.Next(pos_, size))
                    end_ = pos_ + size;
                else
                    ioError_ = true;
            }
            uint64_t byte = pos_ != end_ ? *pos_++ : 0;
            buffer_ |= byte << (56 - bits_);
            bits_ += 8;
        }
    }

    TRangeReader in_;
    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t buffer_ = 0; // left-aligned
    int bits_ = 0;
    uint64_t consumedBits_ = 0;
    uint64_t limitBits_;
    bool ioError_ = false;
};

// The sliding window and the output: bytes go to the sink in large pieces,
// never beyond the declared size.
class TOutputWindow {
public:
    TOutputWindow(uint64_t declaredSize, const TByteSink& sink)
        : ring_(kRingSize), declared_(declaredSize), sink_(sink) {}

    bool Full() const { return produced_ == declared_; }

    bool Literal(uint8_t byte, std::string& error) {
        if (produced_ == declared_) {
            error = "compressed data runs past the declared size";
            return false;
        }
        ring_[pos_++] = byte;
        ++produced_;
        return pos_ < kRingSize || Drain(error);
    }

    bool Copy(uint32_t distance, uint32_t length, std::string& error) {
        // A distance beyond produced_ would read ring bytes never written, e.g. distance 5 after
        // only 3 output bytes.
        if (distance > kWindowSize || distance > produced_) {
            error = "compressed data refers before the start of the window";
            return false;
        }
        if (length > declared_ - produced_) {
            error = "compressed data runs past the declared size";
            return false;
        }
        // Unsigned wrap-around plus the power-of-two mask finds a source behind a wrapped write
        // position: pos_ 10 and distance 20 give 65526.
        size_t from = (pos_ - distance) & (kRingSize - 1);
        produced_ += length;
        if (pos_ + length < kRingSize && from + length <= kRingSize) {
            // Neither end wraps: a plain forward copy, which repeats the
            // pattern when the match overlaps its own output.
            uint8_t* out = ring_.data() + pos_;
            const uint8_t* in = ring_.data() + from;
            for (uint32_t i = 0; i < length; ++i)
                out[i] = in[i];
            pos_ += length;
            return true;
        }
        for (uint32_t i = 0; i < length; ++i) {
            ring_[pos_++] = ring_[from];
            from = (from + 1) & (kRingSize - 1);
            if (pos_ == kRingSize && !Drain(error))
                return false;
        }
        return true;
    }

    bool Finish(std::string& error) { return pos_ == flushed_ || Drain(error); }

private:
    static constexpr size_t kRingSize = 65536; // a power of two above the window

    // Sends [flushed_, pos_), the bytes written since the last drain, so the sink sees each byte
    // once and in order; pos_ returns to 0 only when the ring is full, which leaves the older
    // bytes in place for later matches.
    bool Drain(std::string& error) {
        if (!sink_(ring_.data() + flushed_, pos_ - flushed_)) {
            error = "extraction stopped by the receiver";
            return false;
        }
        if (pos_ == kRingSize)
            pos_ = 0;
        flushed_ = pos_;
        return true;
    }

    std::vector<uint8_t> ring_;
    size_t pos_ = 0;
    size_t flushed_ = 0;
    uint64_t produced_ = 0;
    uint64_t declared_;
    const TByteSink& sink_;
};

// A canonical prefix code (shorter codes first, then by symbol) of at most 16
// bits, decoded through a table for short codes and a per-length search for
// the rest. A code with one symbol is kept as that symbol and no bits.
class THuffmanCode {
public:
    explicit THuffmanCode(int tableBits) : tableBits_(tableBits), table_(size_t{1} << tableBits) {}

    void SetSingle(int symbol) {
        single_ = true;
        singleSymbol_ = symbol;
    }

    // False when the lengths do not make a complete code.
    bool Build(const uint8_t* lengths, int symbols) {
        single_ = false;
        std::array<uint32_t, 17> count{};
        for (int i = 0; i < symbols; ++i) {
            if (lengths[i] > 16)
                return false;
            ++count[lengths[i]];
        }
        // Kraft sum on a 16-bit scale: a code of length len takes 2^(16-len) of 65536, and only a
        // complete code sums to exactly 65536, e.g. lengths 1, 2, 2 give 32768 + 16384 + 16384. A
        // lone length-1 symbol gives 32768 and fails, so one-symbol codes must come through
        // SetSingle.
        uint32_t kraft = 0;
        for (int len = 1; len <= 16; ++len)
            kraft += count[len] << (16 - len);
        if (kraft != (1u << 16))
            return false;

        // first_[len] is the first code of each length and offset_[len] the place where that
        // length's symbols start in sorted_; lengths 1, 2, 2 give code 0 to the first symbol and
        // codes 10 and 11 to the other two.
        uint32_t code = 0;
        uint32_t index = 0;
        for (int len = 1; len <= 16; ++len) {
            first_[len] = code;
            offset_[len] = index;
            count_[len] = count[len];
            code = (code + count[len]) << 1;
            index += count[len];
        }
        sorted_.assign(index, 0);
        std::array<uint32_t, 17> next{};
        for (int len = 1; len <= 16; ++len)
            next[len] = offset_[len];
        for (int i = 0; i < symbols; ++i)
            if (lengths[i] != 0)
                sorted_[next[lengths[i]]++] = static_cast<uint16_t>(i);

        std::fill(table_.begin(), table_.end(), TEntry{0, 0});
        // Each code of at most tableBits bits fills every slot that begins with it: with 8 table
        // bits a 3-bit code fills 32 slots. Slots left at length 0 send Decode to the per-length
        // search.
        for (int len = 1; len <= tableBits_; ++len) {
            for (uint32_t k = 0; k < count_[len]; ++k) {
                uint32_t prefix = (first_[len] + k) << (tableBits_ - len);
                uint32_t span = 1u << (tableBits_ - len);
                TEntry entry{sorted_[offset_[len] + k], static_cast<uint8_t>(len)};
                for (uint32_t j = 0; j < span; ++j)
                    table_[prefix + j] = entry;
            }
        }
        return true;
    }

    int Decode(TBitReader& bits) const {
        if (single_)
            return singleSymbol_;
        const TEntry& entry = table_[bits.Peek(tableBits_)];
        if (entry.length != 0) {
            bits.Skip(entry.length);
            return entry.symbol;
        }
        uint32_t peek = bits.Peek(16);
        for (int len = tableBits_ + 1; len <= 16; ++len) {
            uint32_t code = peek >> (16 - len);
            // Unsigned subtraction wraps a code below first_[len] to a huge value, so this one
            // test checks first_[len] <= code < first_[len] + count_[len].
            if (code - first_[len] < count_[len]) {
                bits.Skip(len);
                return sorted_[offset_[len] + code - first_[len]];
            }
        }
        return -1; // unreachable for a complete code
    }

private:
    struct TEntry {
        uint16_t symbol;
        uint8_t length; // 0: the code is longer than the table
    };
    int tableBits_;
    std::vector<TEntry> table_;
    std::array<uint32_t, 17> first_{};
    std::array<uint32_t, 17> offset_{};
    std::array<uint32_t, 17> count_{};
    std::vector<uint16_t> sorted_;
    bool single_ = false;
    int singleSymbol_ = 0;
};

class THuffmanDecoder {
public:
    THuffmanDecoder(TBitReader& bits) : bits_(bits) {}

    bool Run(TOutputWindow& out, std::string& error) {
        while (!out.Full()) {
            if (blockLeft_ == 0 && !ReadBlockHeader(error))
                return false;
            --blockLeft_;
            int c = codes_.Decode(bits_);
            if (c < 0)
                return Fail(error);
            bool ok;
            if (c < 256) {
                ok = out.Literal(static_cast<uint8_t>(c), error);
            } else {
                uint32_t length = static_cast<uint32_t>(c - (256 - kThreshold));
                int p = positions_.Decode(bits_);
                if (p < 0)
                    return Fail(error);
                // Class 0 is distance 1; any other class p gives 2^(p-1) plus p-1 extra bits plus
                // 1, so p 1 is 2 (Get(0) reads nothing) and p 5 is 17 to 32. Copy rejects
                // distances beyond the window.
                uint32_t distance = p == 0 ? 1 : (1u << (p - 1)) + bits_.Get(p - 1) + 1;
                ok = out.Copy(distance, length, error);
            }
            if (bits_.Overrun() || bits_.IoError())
                return Fail(error); // the better reason when the data ran out
            if (!ok)
                return false;
        }
        return true;
    }

private:
    bool Fail(std::string& error) {
        error = bits_.IoError()   ? "read error in compressed data"
                : bits_.Overrun() ? "compressed data ends early"
                                  : "damaged compressed data";
        return false;
    }

    // The order is fixed: a 16-bit symbol count, which may not be 0, then the code-length code
    // with special index 3, then the literal/length lengths coded with it, then the position code,
    // whose special index -1 is never reached.
    bool ReadBlockHeader(std::string& error) {
        blockLeft_ = bits_.Get(16);
        if (blockLeft_ == 0 || !ReadLengthCode(lengthCode_, kLengthSymbols, 3) ||
            !ReadCodeLengths() || !ReadLengthCode(positions_, kPositionSymbols, -1) ||
            bits_.Overrun())
            return Fail(error);
        return true;
    }

    // The lengths of a small code: 3 bits each, 7 extended by a run of ones;
    // after the special index a 2-bit count of zero lengths.
    bool ReadLengthCode(THuffmanCode& code, int symbols, int special) {
        int n = static_cast<int>(bits_.Get(5));
        if (n == 0) {
            int symbol = static_cast<int>(bits_.Get(5));
            if (symbol >= symbols)
                return false;
            code.SetSingle(symbol);
            return true;
        }
        if (n > symbols)
            return false;
        std::array<uint8_t, kLengthSymbols> lengths{};
        int i = 0;
        while (i < n) {
            int len = static_cast<int>(bits_.Peek(3));
            if (len == 7) {
                uint32_t peek = bits_.Peek(16);
                // Bit 12 of the 16 peeked bits is the first bit after the 3-bit field; each one
                // bit adds 1 to the length, and a zero ends the run.
                for (uint32_t mask = 1u << 12; mask != 0 && (peek & mask); mask >>= 1)
                    ++len;
                if (len > 16)
                    return false;
            }
            // Bits taken: the field alone below 7, otherwise the field, the ones and the closing
            // zero, len - 3 in all, e.g. length 9 is 111 11 0, six bits.
            bits_.Skip(len < 7 ? 3 : len - 3);
            lengths[i++] = static_cast<uint8_t>(len);
            // After the third length comes a 2-bit count of 0 to 3 further symbols whose lengths
            // are 0.
            if (i == special) {
                int zeros = static_cast<int>(bits_.Get(2));
                if (i + zeros > symbols)
                    return false;
                i += zeros; // already zero
            }
        }
        return code.Build(lengths.data(), symbols);
    }

    // The literal/length code's lengths, written in the length code with
    // symbols 0 to 2 for runs of zeros.
    bool ReadCodeLengths() {
        int n = static_cast<int>(bits_.Get(9));
        if (n == 0) {
            int symbol = static_cast<int>(bits_.Get(9));
            if (symbol >= kCodeSymbols)
                return false;
            codes_.SetSingle(symbol);
            return true;
        }
        if (n > kCodeSymbols)
            return false;
        std::array<uint8_t, kCodeSymbols> lengths{};
        int i = 0;
        while (i < n) {
            int c = lengthCode_.Decode(bits_);
            if (c < 0)
                return false;
            // Symbol 0 is one zero length, 1 is 3 to 18 zeros from 4 bits, and 2 is 20 to 531
            // zeros from 9 bits; any other c is length c - 2, so the 19-symbol code reaches length
            // 16.
            if (c <= 2) {
                int zeros = c == 0   ? 1
                            : c == 1 ? static_cast<int>(bits_.Get(4)) + 3
                                     : static_cast<int>(bits_.Get(9)) + 20;
                if (i + zeros > kCodeSymbols)
                    return false;
                i += zeros;
            } else {
                lengths[i++] = static_cast<uint8_t>(c - 2);
            }
            if (bits_.Overrun())
                return false;
        }
        return codes_.Build(lengths.data(), kCodeSymbols);
    }

    TBitReader& bits_;
    uint32_t blockLeft_ = 0;
    THuffmanCode lengthCode_{8};
    THuffmanCode codes_{12};
    THuffmanCode positions_{8};
};

// Method 4: a value is a unary prefix of up to (stop - start) ones, ended by
// a zero unless at the maximum, selecting a field of start + ones bits.
uint32_t ReadFastestValue(TBitReader& bits, int start, int stop) {
    uint32_t base = 0;
    int width = start;
    // Each one bit adds 2^width and widens the field; at stop no further bit is read, so the
    // longest form has no closing zero. With start 0 and stop 7: 0 is 0, 10x is 1 to 2, 110xx is 3
    // to 6, and seven ones give 127 to 254.
    while (width < stop && bits.Get(1) != 0) {
        base += 1u << width;
        ++width;
    }
    return base + bits.Get(width);
}

} // namespace

bool ArjDecodeHuffman(TByteSource& source, uint64_t offset, uint64_t packedSize,
                      uint64_t originalSize, const TByteSink& sink, std::string& error) {
    TBitReader bits(source, offset, packedSize);
    TOutputWindow out(originalSize, sink);
    THuffmanDecoder decoder(bits);
    return decoder.Run(out, error) && out.Finish(error);
}

bool ArjDecodeFastest(TByteSource& source, uint64_t offset, uint64_t packedSize,
                      uint64_t originalSize, const TByteSink& sink, std::string& error) {
    TBitReader bits(source, offset, packedSize);
    TOutputWindow out(originalSize, sink);
    while (!out.Full()) {
        // Code 0 is a literal whose byte follows in 8 bits; any other code is a match of code + 2
        // bytes, 3 to 256.
        uint32_t lengthCode = ReadFastestValue(bits, 0, 7);
        bool ok;
        if (lengthCode == 0) {
            ok = out.Literal(static_cast<uint8_t>(bits.Get(8)), error);
        } else {
            // Fields of 9 to 13 bits: the shortest form gives distances 1 to 512, and the longest
            // reaches 15,872, always within the window.
            uint32_t distance = ReadFastestValue(bits, 9, 13) + 1;
            ok = out.Copy(distance, lengthCode + kThreshold - 1, error);
        }
        if (bits.Overrun() || bits.IoError()) {
            error = bits.IoError() ? "read error in compressed data" : "compressed data ends early";
            return false;
        }
        if (!ok)
            return false;
    }
    return out.Finish(error);
}
