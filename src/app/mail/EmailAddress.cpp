/*
 * Holds the address and display name exactly as given, with no checks.
 */
#include "app/mail/EmailAddress.h"

EmailAddress::EmailAddress(const QString& address, const QString& name) : m_name(name), m_address(address)
{
}
