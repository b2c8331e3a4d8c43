#pragma once

#include <cstddef>

// Fixed-size holder of a narrow or wide text that converts between the two
// through the current locale. Owns no heap memory. Longer texts are cut to
// the area (2,050 narrow characters, 1,023 wide characters).
class _bstr_t
{
public:
    static constexpr size_t kNarrowArea = 2051;
    static constexpr size_t kWideArea = 1024;

    explicit _bstr_t(const char* text);
    explicit _bstr_t(const wchar_t* text);

    // The narrow text; wide text is converted first ("conversion ERROR!" when
    // it cannot be).
    operator char*();
    // The wide text; narrow text is converted first (L"conversion ERROR!").
    operator wchar_t*();

private:
    unsigned char m_kind; // 0 narrow, 1 wide
    char m_narrow[kNarrowArea];
    wchar_t m_wide[kWideArea];
};
