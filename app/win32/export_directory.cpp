// SPDX-License-Identifier: MIT
// The executable's export directory: it records the module's name and exports no function.
//
// GNU ld writes an export directory only when there is something to export (a module-definition
// file with an empty EXPORTS list, or dlltool's export object for it, gives none), so the
// directory is written here. The linker puts the .edata section in a section of its own and points
// the image's export data directory at it; PELLISK_MODULE_NAME is set by the build to the
// executable's file name.
#ifndef PELLISK_MODULE_NAME
#error "PELLISK_MODULE_NAME must name the executable file"
#endif

// IMAGE_EXPORT_DIRECTORY, 40 bytes, then the empty address, name and ordinal tables (all at the
// same place), then the name. A time stamp of 0 keeps the build reproducible.
asm(".section .edata,\"dr\"\n"
    ".p2align 2\n"
    ".long 0\n"                       // Characteristics
    ".long 0\n"                       // TimeDateStamp
    ".short 0, 0\n"                   // MajorVersion, MinorVersion
    ".rva .Lpellisk_module_name\n"    // Name
    ".long 1\n"                       // Base: ordinals would start at 1
    ".long 0\n"                       // NumberOfFunctions
    ".long 0\n"                       // NumberOfNames
    ".rva .Lpellisk_module_name\n"    // AddressOfFunctions: an empty table
    ".rva .Lpellisk_module_name\n"    // AddressOfNames: an empty table
    ".rva .Lpellisk_module_name\n"    // AddressOfNameOrdinals: an empty table
    ".Lpellisk_module_name:\n"
    ".asciz \"" PELLISK_MODULE_NAME "\"\n"
    ".text\n");
