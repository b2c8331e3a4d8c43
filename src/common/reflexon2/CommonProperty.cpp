/*
 * Draws the product id after reseeding, so records built within one second get equal ids.
 */
#include "common/reflexon2/CommonProperty.h"

#include <cstdlib>
#include <ctime>

namespace Reflexon2
{

CommonProperty::CommonProperty()
{
    srand(static_cast<unsigned>(time(nullptr)));
    ProductID = static_cast<unsigned int>(rand());
}

} // namespace Reflexon2
