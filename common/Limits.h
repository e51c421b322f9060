#pragma once
// The fixed sizes of the server's tables. Each is a wire or file limit as much as a memory
// one: seats and room numbers travel as single bytes.
namespace zul {

constexpr int MaxRooms = 25;    // rooms 1..25
constexpr int MaxUsers = 50;    // user records, slot ids 1..50
constexpr int SeatCount = 200;  // seats 1..200 of one room, also its largest capacity
constexpr int PageCount = 20;   // whiteboard pages 0..19 kept per room
constexpr int VideoSlotCount = 4;

}  // namespace zul
