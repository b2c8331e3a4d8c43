/*
 * Keeps text in fixed buffers inside the object, cut to fit, and converts through the locale
 * functions on every access. The constructor's kind stays the source, so each access rebuilds the
 * other buffer.
 */
#include "common/_bstr_t.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

_bstr_t::_bstr_t(const char* text) : m_kind(0)
{
    m_narrow[0] = '\0';
    m_wide[0] = L'\0';
    if (text) {
        // At most 2,050 bytes are copied, leaving room for the terminator; a null text gives an
        // empty string.
        size_t n = strnlen(text, kNarrowArea - 1);
        memcpy(m_narrow, text, n);
        m_narrow[n] = '\0';
    }
}

_bstr_t::_bstr_t(const wchar_t* text) : m_kind(1)
{
    m_narrow[0] = '\0';
    m_wide[0] = L'\0';
    if (text) {
        size_t n = wcsnlen(text, kWideArea - 1);
        wmemcpy(m_wide, text, n);
        m_wide[n] = L'\0';
    }
}

_bstr_t::operator char*()
{
    if (m_kind == 1) {
        // wcstombs never writes a partial character, so cutting is clean.
        size_t n = wcstombs(m_narrow, m_wide, kNarrowArea - 1);
        if (n == static_cast<size_t>(-1))
            strcpy(m_narrow, "conversion ERROR!");
        else
            m_narrow[n] = '\0';
    }
    return m_narrow;
}

_bstr_t::operator wchar_t*()
{
    if (m_kind == 0) {
        size_t n = mbstowcs(m_wide, m_narrow, kWideArea - 1);
        if (n == static_cast<size_t>(-1))
            wcscpy(m_wide, L"conversion ERROR!");
        else
            m_wide[n] = L'\0';
    }
    return m_wide;
}
