/* A program of an integrator's: reads terminal 01's clock at 127.0.0.1:PORT. */
#include <halvex.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    double when = 0;
    SelectCommStyle(HX_STYLE_TCP);
    HxHandle h = argc > 1 ? OpenClientSocket("127.0.0.1", atoi(argv[1])) : 0;
    if (h <= 0 || !CallClock(h, 1) || !ReadClockTime(h, &when))
        return 1;
    printf("clock of terminal 01: %.6f\n", when);
    CloseClientSocket(h);
    return 0;
}
