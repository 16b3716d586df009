/* Calls every function of the C kit, so that its object file names every
 * symbol the kit needs from outside: kit_test.sh reads them with nm. Built
 * once with KESTREL_MOTION_NO_SENDER (the builders must need nothing at all)
 * and once whole (the sender may need socket calls, never an allocator). */
#include "kestrel_motion.h"

int kit_builders(char* out, int v);
int kit_builders(char* out, int v) {
    return kestrel_six_pose(out, v, v, v, v, v, v) + kestrel_three_pose(out, v, v, v) +
           kestrel_six_axis(out, v, v, v, v, v, v) + kestrel_three_axis(out, v, v, v) +
           kestrel_handle(out, v, v, v, v) + kestrel_run(out) + kestrel_stop(out);
}

#ifndef KESTREL_MOTION_NO_SENDER
int kit_sender(const char* host, char* text);
int kit_sender(const char* host, char* text) {
    kestrel_sender s;
    int error = kestrel_sender_open(&s, host, KESTREL_DEFAULT_PORT);
    if (error == 0) error = kestrel_sender_send(&s, "run", 3);
    kestrel_sender_close(&s);
    kestrel_error_text(error, text, 64);
    return error;
}
#endif
