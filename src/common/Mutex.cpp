/*
 * Wraps a pthread mutex set up as recursive, so the holding thread may lock it again, and with
 * priority inheritance. Each call hands back pthread's own status, and try_lock reports only
 * whether the lock was taken.
 */
#include "common/Mutex.h"

Mutex::Mutex(const char* name) : m_name(name ? name : "")
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_mutex);
}

int Mutex::lock()
{
    return pthread_mutex_lock(&m_mutex);
}

int Mutex::unlock()
{
    return pthread_mutex_unlock(&m_mutex);
}

bool Mutex::try_lock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}
