#pragma once

// Timer monitor: delays and time-outs in milliseconds on the chain's
// monotonic clock, also the way other threads hand work to the chain thread.
// Exactly one of a timer's two routines runs, once: expiry when it fires,
// destroy when it is removed, flushed or cancelled while being fired.

struct ILibChain;
struct ILibLifeTime;

using ILibLifeTime_OnCallback = void (*)(void* data);

ILibLifeTime* ILibCreateLifeTime(ILibChain* chain);
// Any thread. A timer fires on the first pass at or after its expiry, so delay
// 0 fires on the next pass.
void ILibLifeTime_AddEx(ILibLifeTime* monitor, void* data, int ms, ILibLifeTime_OnCallback expired,
                        ILibLifeTime_OnCallback destroy);
void ILibLifeTime_Add(ILibLifeTime* monitor, void* data, int seconds, ILibLifeTime_OnCallback expired,
                      ILibLifeTime_OnCallback destroy);
// Removes every timer with this data, running their destroy routines.
void ILibLifeTime_Remove(ILibLifeTime* monitor, void* data);
void ILibLifeTime_Flush(ILibLifeTime* monitor);
int ILibLifeTime_Count(ILibLifeTime* monitor);
