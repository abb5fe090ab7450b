// Start-up of the stack: run once before the first interface is added.
#pragma once

void lwip_init(void);
