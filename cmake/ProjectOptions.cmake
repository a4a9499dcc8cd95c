# SPDX-License-Identifier: GPL-3.0-or-later
# Compiler flags shared by every target of the project.

add_compile_options(-Wall -Wextra)
if(TARN_WERROR)
    add_compile_options(-Werror)
endif()

if(TARN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

add_compile_definitions(QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
