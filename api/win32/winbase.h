// kernel32: processes, jobs, files, environment, console, messages, the
// last error, modules, the heap and interlocked operations. Declared from the
// documented API; implemented on Linux under platform/linux/.
#pragma once

#include "win32/windef.h"
#include "win32/winerror.h"

#include <cstdarg>

// ---- processes ---------------------------------------------------------

#define DEBUG_PROCESS 0x00000001
#define DEBUG_ONLY_THIS_PROCESS 0x00000002
#define CREATE_SUSPENDED 0x00000004
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
// Priority classes share dwCreationFlags with the creation bits, and their values do not follow
// the order of priority: idle is 0x40, numerically above normal's 0x20. Compare them for equality,
// not by size.
#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define REALTIME_PRIORITY_CLASS 0x00000100
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_SEPARATE_WOW_VDM 0x00000800
#define CREATE_SHARED_WOW_VDM 0x00001000
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000
// lpStartupInfo then points to a STARTUPINFOEXW. Without this bit CreateProcessW takes it for a
// plain STARTUPINFOW and the attribute list goes unread.
#define EXTENDED_STARTUPINFO_PRESENT 0x00080000
#define CREATE_BREAKAWAY_FROM_JOB 0x01000000
#define CREATE_NO_WINDOW 0x08000000

// Each bit of dwFlags makes certain STARTUPINFOW fields count, as STARTF_USESTDHANDLES does for
// the three hStd handles. A field filled in without its bit is ignored.
#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESIZE 0x00000002
#define STARTF_USEPOSITION 0x00000004
#define STARTF_USESTDHANDLES 0x00000100

// These are whole keys, not bits to combine: all three contain 0x00020000, so each attribute takes
// its own UpdateProcThreadAttribute call.
#define PROC_THREAD_ATTRIBUTE_PARENT_PROCESS 0x00020000
#define PROC_THREAD_ATTRIBUTE_HANDLE_LIST 0x00020002
#define PROC_THREAD_ATTRIBUTE_MACHINE_TYPE 0x00020019

#define IMAGE_FILE_MACHINE_UNKNOWN 0
#define IMAGE_FILE_MACHINE_I386 0x014c
#define IMAGE_FILE_MACHINE_ARMNT 0x01c4
#define IMAGE_FILE_MACHINE_AMD64 0x8664
#define IMAGE_FILE_MACHINE_ARM64 0xaa64

// GetBinaryTypeW kinds.
#define SCS_32BIT_BINARY 0
#define SCS_DOS_BINARY 1
#define SCS_WOW_BINARY 2
#define SCS_PIF_BINARY 3
#define SCS_POSIX_BINARY 4
#define SCS_OS216_BINARY 5
#define SCS_64BIT_BINARY 6

#define INFINITE 0xffffffffu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xffffffffu
// A process that itself ends with 259 looks the same as a running one, so wait on the handle
// before reading its code with GetExitCodeProcess.
#define STILL_ACTIVE 259

typedef struct _STARTUPINFOW {
    // The size in bytes of the structure passed: 104 for STARTUPINFOW in this LP64 layout, 112
    // when it is the head of a STARTUPINFOEXW.
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

/// Opaque: its layout belongs to the platform. Callers provide the storage,
/// of the size InitializeProcThreadAttributeList asks for.
typedef struct _PROC_THREAD_ATTRIBUTE_LIST *LPPROC_THREAD_ATTRIBUTE_LIST;

typedef struct _STARTUPINFOEXW {
    // Must stay the first member: callers pass the address of the whole structure as an
    // LPSTARTUPINFOW, which works only while both begin at the same address.
    STARTUPINFOW StartupInfo;
    LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList;
} STARTUPINFOEXW, *LPSTARTUPINFOEXW;

typedef struct _PROCESS_INFORMATION {
    // On success both handles belong to the caller, who closes each with CloseHandle, hThread
    // included even when only the process is waited for.
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

/// What the kernel can run: ELF, "#!" or a registered binfmt_misc format,
/// with an execute bit for us. *lpBinaryType receives SCS_64BIT_BINARY or
/// SCS_32BIT_BINARY for ELF, SCS_POSIX_BINARY for the others.
BOOL WINAPI GetBinaryTypeW(LPCWSTR lpApplicationName, LPDWORD lpBinaryType);

// lpCommandLine is not const: the function may write to it, so pass a writable buffer, not a
// string literal.
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                           LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);

// Meant to be called twice: first with a null list, which fails but stores the bytes needed in
// *lpSize, then with storage of that size. dwAttributeCount is the number of attributes the list
// has room for.
BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList,
                                              DWORD dwAttributeCount, DWORD dwFlags,
                                              SIZE_T *lpSize);
// By the documented contract the list keeps the lpValue pointer, not a copy, so the value must
// live until DeleteProcThreadAttributeList.
BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList,
                                      DWORD dwFlags, DWORD_PTR Attribute, LPVOID lpValue,
                                      SIZE_T cbSize, LPVOID lpPreviousValue,
                                      SIZE_T *lpReturnSize);
void WINAPI DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList);

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
[[noreturn]] void WINAPI ExitProcess(UINT uExitCode);

DWORD WINAPI GetCurrentProcessId(void);
DWORD WINAPI GetCurrentThreadId(void);
// Milliseconds in 32 bits, so the count wraps after about 49.7 days. Subtract as DWORD and the
// difference survives one wrap: from 0xfffffff0 to 0x00000010 gives 0x20, 32 ms.
DWORD WINAPI GetTickCount(void);

// ---- job objects -------------------------------------------------------

#define JOB_OBJECT_LIMIT_BREAKAWAY_OK 0x00000800
// Children leave the job without asking, whereas under JOB_OBJECT_LIMIT_BREAKAWAY_OK only those
// created with CREATE_BREAKAWAY_FROM_JOB do.
#define JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK 0x00001000
#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x00002000

typedef enum _JOBOBJECTINFOCLASS {
    // The class tells SetInformationJobObject which structure the untyped pointer leads to: 2 the
    // basic one, 9 the extended one. The length passed must be that structure's size.
    JobObjectBasicLimitInformation = 2,
    JobObjectExtendedLimitInformation = 9,
} JOBOBJECTINFOCLASS;

typedef struct _JOBOBJECT_BASIC_LIMIT_INFORMATION {
    LONGLONG PerProcessUserTimeLimit;
    LONGLONG PerJobUserTimeLimit;
    DWORD LimitFlags;
    SIZE_T MinimumWorkingSetSize;
    SIZE_T MaximumWorkingSetSize;
    DWORD ActiveProcessLimit;
    ULONG_PTR Affinity;
    DWORD PriorityClass;
    DWORD SchedulingClass;
} JOBOBJECT_BASIC_LIMIT_INFORMATION;

typedef struct _IO_COUNTERS {
    ULONGLONG ReadOperationCount;
    ULONGLONG WriteOperationCount;
    ULONGLONG OtherOperationCount;
    ULONGLONG ReadTransferCount;
    ULONGLONG WriteTransferCount;
    ULONGLONG OtherTransferCount;
} IO_COUNTERS;

typedef struct _JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
    JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
    IO_COUNTERS IoInfo;
    SIZE_T ProcessMemoryLimit;
    SIZE_T JobMemoryLimit;
    SIZE_T PeakProcessMemoryUsed;
    SIZE_T PeakJobMemoryUsed;
} JOBOBJECT_EXTENDED_LIMIT_INFORMATION;

HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCSTR lpName);
BOOL WINAPI SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                                    LPVOID lpJobObjectInformation,
                                    DWORD cbJobObjectInformationLength);
BOOL WINAPI AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess);

// ---- console -----------------------------------------------------------

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

typedef BOOL(WINAPI *PHANDLER_ROUTINE)(DWORD dwCtrlType);

HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
// Counts UTF-16 units, while WriteFile below counts bytes: the same three WCHARs are 3 here and 6
// there. It needs a real console, so redirected output has to go through WriteFile.
BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void *lpBuffer,
                          DWORD nNumberOfCharsToWrite, LPDWORD lpNumberOfCharsWritten,
                          LPVOID lpReserved);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);

// ---- files -------------------------------------------------------------

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
// Every bit is set, FILE_ATTRIBUTE_DIRECTORY among them. Compare with this value before testing
// single bits, or a missing file passes for a directory.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define FILE_NAME_NORMALIZED 0x0
#define FILE_NAME_OPENED 0x8
#define VOLUME_NAME_DOS 0x0
#define VOLUME_NAME_GUID 0x1
#define VOLUME_NAME_NT 0x2
#define VOLUME_NAME_NONE 0x4

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The upper half of a 64-bit size: widen it to ULONGLONG before shifting it left by 32, then
    // add nFileSizeLow.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// The result has two meanings: the length without the terminator when the path fits, or the size
// needed with it when it does not. A 10-character path gives 10 in a buffer of 11, but 11 in a
// buffer of 10, so a result not below nBufferLength means nothing usable was stored.
DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                              LPWSTR *lpFilePart);
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
// Fails with INVALID_HANDLE_VALUE, not NULL, so a plain null test misses the error; CreateFileW
// does the same. A search handle is ended with FindClose, not CloseHandle.
HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                          HANDLE hTemplateFile);
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags);
DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL WINAPI CloseHandle(HANDLE hObject);

// ---- environment -------------------------------------------------------

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);

// ---- messages and the last error ---------------------------------------

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000ff

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really the address of an LPWSTR, cast to fit.
// It receives a block that the caller releases with LocalFree.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                            DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                            va_list *Arguments);
HLOCAL WINAPI LocalFree(HLOCAL hMem);

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

// ---- modules -----------------------------------------------------------

/// NULL: the running executable, whose string table LoadStringW reads.
/// Any other name: a handle for looking names up in the process's global
/// symbol scope, or NULL with ERROR_MOD_NOT_FOUND.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// ---- the process heap --------------------------------------------------

#define HEAP_ZERO_MEMORY 0x00000008

HANDLE WINAPI GetProcessHeap(void);
LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// On failure it returns NULL and the old block stays allocated, so keep the old pointer until the
// result has been checked.
LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

/// A probe that reads no unmapped memory and raises no signal: TRUE when
/// the string (ucchMax characters, or up to its terminator for -1) cannot
/// be read.
BOOL WINAPI IsBadStringPtrW(LPCWSTR lpsz, UINT_PTR ucchMax);

// ---- interlocked operations --------------------------------------------

inline LONG _InterlockedIncrement(LONG volatile *addend)
{
    // Returns the value after the addition: a counter at 4 yields 5.
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

inline LONG _InterlockedExchange(LONG volatile *target, LONG value)
{
    // Returns the value before the store, so when several threads exchange 1 into a zero flag,
    // exactly one of them gets 0 back.
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

inline void *_InterlockedExchangePointer(void *volatile *target, void *value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
