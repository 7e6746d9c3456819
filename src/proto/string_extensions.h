// Helpers on zero-terminated character buffers owned by the caller. Nothing here allocates;
// every output buffer must be large enough for what the function writes. ASCII only, and
// independent of the process locale.
#pragma once

#include <cstdint>

bool strIsCharDigit(char ch);
bool strIsCharLowercase(char ch);
bool strIsCharUppercase(char ch);
void strToLowercase(char* text);
void strToUppercase(char* text);

// A blank is any character below '!': the space and every control character.
void strTrimLeft(char* text);
void strTrimRight(char* text);
void strTrimBoth(char* text);

// The prefix comes first. An empty prefix is true; one longer than the text is false.
bool strStartsWith(const char* prefix, const char* text);
int strCharPos(const char* text, char ch);  // -1 when absent
// Returns a pointer to the terminator written.
char* strCopy(char* destination, const char* source);
// Copies at most size - 1 characters and terminates; size 0 writes nothing. Returns the
// number of characters copied.
int strCopyMax(char* destination, const char* source, uint16_t size);
// Splits in place, overwriting each delimiter with a terminator. Empty pieces count, except
// one after a delimiter at the very end. Returns the number of pieces, or -1 (text
// untouched) when there would be more than `maximum`.
int strSplitNoCopy(char* text, char* pieces[], char delimiter, int maximum);
// Copies the pieces into buffers[] of `maxLength` bytes each; a final empty piece is not
// counted. Returns the number of pieces, or -1 when a piece does not fit (length reaching
// maxLength) or there are more than `maxPieces`.
int strSplitCopy(const char* text, char* buffers[], char delimiter, int maxPieces, int maxLength);
// Overwrites the first occurrence of pattern with as many characters of replacement.
// Returns the place, or null when pattern is absent.
char* strReplaceOnceSameLen(char* text, const char* pattern, const char* replacement);
// Replaces the first occurrence of pattern by replacement, moving the rest of the text.
// Returns the place, or null when pattern is absent.
char* strReplaceOnce(char* text, const char* pattern, const char* replacement);

// Number parsers. maxLength 0 means no limit; otherwise it counts every character looked
// at, leading blanks and sign included. The number ends at a blank, the terminator or the
// length limit; anything else, or no digit at all, fails and leaves the outputs unchanged.
// Base 2 to 36; values outside the range of int fail.
bool strTryToInt(const char* text, int* out, int base, unsigned maxLength);
bool strTryToFloat(const char* text, float* out, unsigned maxLength);
bool strTryToDouble(const char* text, double* out, unsigned maxLength);
// "-1.25" gives whole -1, fraction -25, divisor 100. Sets 0, 0, 1 before parsing.
bool strTryToIntFractDiv(const char* text, int* whole, int* fraction, int* divisor,
                         unsigned maxLength);

// Pairs of hexadecimal digits to bytes, up to the first other character; returns the count.
int strHexToBin(const char* hex, uint8_t* out);
// Two upper-case digits per byte, terminated; returns a pointer to the terminator.
char* strBinToHex(char* out, const uint8_t* data, int length);
// The same without leading zero digits; all zero gives "0".
char* strBinToHexNoLeadingZeros(char* out, const uint8_t* data, int length);
// Decimal text; return a pointer to the terminator.
char* strFromI32(int32_t value, char* out);
char* strFromU32(uint32_t value, char* out);
