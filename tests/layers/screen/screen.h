#pragma once
// A screen that reaches for the broker library without naming it in LIBS.
#include <mosquitto.h>
