#pragma once

// Unaligned big-endian and little-endian access to 16-, 32- and 64-bit
// unsigned integers. Reads never sign-extend; writes return the value stored.

unsigned short readGu16(char* p);
unsigned short writeGu16(char* p, unsigned short v);
unsigned short readGu16_rev(char* p);
unsigned short writeGu16_rev(char* p, unsigned short v);
unsigned int readGu32(char* p);
unsigned int writeGu32(char* p, unsigned int v);
unsigned int readGu32_rev(char* p);
unsigned int writeGu32_rev(char* p, unsigned int v);
unsigned long long readGu64(char* p);
unsigned long long writeGu64(char* p, unsigned long long v);
unsigned long long readGu64rev(char* p);
unsigned long long writeGu64rev(char* p, unsigned long long v);

// Debugging hook; intentionally does nothing.
void DumpMem(const void* data, unsigned size);
