#pragma once
// A face that names its library in LIBS.
#include <mosquitto.h>
