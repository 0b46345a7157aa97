#include "pipe_server.h"

#include <windows.h>

void* CreateOverlappedPipeServer(const char* name) {
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, NULL);
    return pipe == INVALID_HANDLE_VALUE ? NULL : pipe;
}
