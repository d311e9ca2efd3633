// The compressed methods of ARJ: 1 to 3 share one LZ77 + Huffman decoder, 4
// ("fastest") is LZ77 with fixed variable-length codes. Both use a 26,624-byte
// window.
#pragma once

#include "ByteSource.h"
#include "FormatReader.h"

#include <cstdint>
#include <string>

// Decodes the entry whose compressed bytes are [offset, offset + packedSize)
// of source into sink: exactly originalSize bytes, never more. False, with a
// reason, for damaged data, data that ends early or a refused sink.
bool ArjDecodeHuffman(TByteSource& source, uint64_t offset, uint64_t packedSize,
                      uint64_t originalSize, const TByteSink& sink, std::string& error);
bool ArjDecodeFastest(TByteSource& source, uint64_t offset, uint64_t packedSize,
                      uint64_t originalSize, const TByteSink& sink, std::string& error);
