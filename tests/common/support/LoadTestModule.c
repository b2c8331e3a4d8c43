/* Takes no arguments and returns the constant 42 on every call. */
int veylis_loadtest_answer(void)
{
    return 42;
}
