// Bit fields of big-endian binary records and small bit utilities.
// Bit offsets in a byte buffer are MSB-first: offset 0 is the top bit of byte 0.
// Bit numbers inside a word count from the least significant bit, 0 to 31.
#pragma once

#include <cstdint>

// The `count` bits (0 to 32) at `bitOffset`, right-aligned. Reads only the bytes that hold
// the field; 0 for a count of 0 or above 32.
uint32_t bpExtractBits(const void* buffer, unsigned bitOffset, unsigned count);
// Writes the low `count` bits (0 to 32) of `value` at `bitOffset`; every other bit of the
// touched bytes is kept and no other byte is touched. Nothing for a count above 32.
void bpInsertBits(void* buffer, unsigned bitOffset, uint8_t count, int value);
// Sign extension of a two's-complement field `bits` wide (1 to 31); value unchanged otherwise.
int bpFixSignInt(int value, unsigned bits);
bool bpGetBit(int value, unsigned bit);
void bpSetBit(int* word, unsigned bit, uint8_t state);
int bpSwapBytes16(int value);  // the two low bytes exchanged, upper half 0
int bpSwapBytes24(int value);  // bytes 0 and 2 exchanged, byte 1 kept, byte 3 cleared
int bpSwapBytes32(int value);
uint64_t bpSwapBytes64(uint64_t value);
// True when a and b differ in exactly one bit or in exactly two neighbouring bits.
bool bpBitsTooClose(int a, int b);
// Writes each input bit (MSB-first) `factor` times, shifting them in from the low end of
// out[0], then out[1]…; returns the number of whole output bytes.
int bpExpandBits(const uint8_t* data, int length, int factor, uint8_t* out);
void bpReverseBitsInBytes(uint8_t* buffer, int length);
unsigned bpCountOnes32(uint32_t value);
unsigned bpCountOnes(const char* data, unsigned length);
bool bpHasFlags(int value, int flags);  // every bit of flags set in value
