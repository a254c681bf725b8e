#pragma once

// Everything the host link needs to build, frame and read host messages.
#include "hostlink/codec/AccessTokenMessages.h"
#include "hostlink/codec/CloseReason.h"
#include "hostlink/codec/CodecError.h"
#include "hostlink/codec/ConnectionMessages.h"
#include "hostlink/codec/FramePrefix.h"
#include "hostlink/codec/HelloMessage.h"
#include "hostlink/codec/MessageHeader.h"
#include "hostlink/codec/MessageKind.h"
#include "hostlink/codec/MethodCode.h"
#include "hostlink/codec/RegistrationMessages.h"
#include "hostlink/codec/RequestMessage.h"
#include "hostlink/codec/ResponseMessage.h"
