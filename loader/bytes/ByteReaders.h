// Byte-stream readers shared by the object-file and debug-information parsers.
//
// The fixed-size readers do not test bounds: the caller tests the bytes left
// first. The LEB128 and string readers take the end of the readable data and
// never read at or past it.
#pragma once

#include <cstdint>
#include <string_view>

// Reads 2, 4 or 8 bytes at the cursor (little-endian, byte-reversed when
// byteSwap is set) and advances the cursor past them.
uint16_t ReadU16(const uint8_t*& cursor, bool byteSwap);
uint32_t ReadU32(const uint8_t*& cursor, bool byteSwap);
uint64_t ReadU64(const uint8_t*& cursor, bool byteSwap);

// size 1, 2, 4 or 8 reads as above; any other size gives 0 and leaves the cursor.
uint64_t ReadUnsigned(const uint8_t*& cursor, bool byteSwap, unsigned size);

// Unsigned LEB128 (DWARF 4 7.6). At or past end: 0, cursor unmoved. Otherwise
// reads until a byte without bit 7 or until end; bits past the 64th are dropped.
uint64_t ReadULEB128(const uint8_t*& cursor, const uint8_t* end);

// Signed LEB128 with the same bound; the sign comes from bit 6 of the last byte
// read when fewer than 64 bits were filled. At or past end the cursor stays
// and the result is -1 when bit 6 of the byte before the cursor (past end: of
// the range's last byte) is set, else 0; that byte must be readable.
int64_t ReadSLEB128(const uint8_t*& cursor, const uint8_t* end);

// The characters up to the first NUL before end; the cursor moves past that NUL,
// or to end when there is none.
std::string_view ReadCString(const uint8_t*& cursor, const uint8_t* end);
