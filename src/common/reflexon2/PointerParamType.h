/*
 * Carries a pointer id and unsigned x, y coordinates, zero-initialised.
 */
#pragma once

namespace Reflexon2
{

struct PointerParamType
{
    unsigned char id = 0;
    unsigned short x = 0;
    unsigned short y = 0;
};

} // namespace Reflexon2
