// Win32 only: detection opens disk files only. A named pipe with nobody writing, or a
// device, would keep a read waiting forever; both are refused as a folder is.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "arclib/arclib.h"

TEST(DetectWin32, PipesAndDevicesAreNoArchives) {
  std::string pipe = "\\\\.\\pipe\\arclib-detect-" + std::to_string(GetCurrentProcessId());
  HANDLE server =
      CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ArcDetectFormat(nullptr, pipe.c_str()), ARC_FORMAT_NONE);
  EXPECT_EQ(ArcDetectFormat(nullptr, "NUL"), ARC_FORMAT_NONE);
  CloseHandle(server);
}
