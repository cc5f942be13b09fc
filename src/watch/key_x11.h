// What the Linux half tells its key sender: quadforge's own -display, where
// it names one, which the key goes to as well.
#pragma once

void key_display(const char* name);
