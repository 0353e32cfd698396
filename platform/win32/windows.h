// The kernel layer in one include: what system code written against the platform expects to find.
#pragma once

#include "platform/win32/clock.h"
#include "platform/win32/cpu.h"
#include "platform/win32/crt.h"
#include "platform/win32/files.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/strings.h"
#include "platform/win32/types.h"
