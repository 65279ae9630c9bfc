/* The media platform layer's message prefix: "[function]-line: ". */
#ifndef SAMPLE_COMM_LOG_H
#define SAMPLE_COMM_LOG_H

#include <stdio.h>

#define SAMPLE_PRT(fmt, ...) printf("[%s]-%d: " fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

#endif
