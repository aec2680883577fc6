package com.example

import kotlinx.coroutines.*

data class User(val id: Int, val name: String, var email: String? = null)

sealed class Result<out T> {
    data class Ok<T>(val value: T) : Result<T>()
    object Empty : Result<Nothing>()
}

interface Repo {
    suspend fun find(id: Int): Result<User>
}

class MemoryRepo(private val users: Map<Int, User>) : Repo {
    override suspend fun find(id: Int): Result<User> =
        users[id]?.let { Result.Ok(it) } ?: Result.Empty
}

fun main() = runBlocking {
    val repo = MemoryRepo(mapOf(1 to User(1, "Ann")))
    when (val r = repo.find(1)) {
        is Result.Ok -> println("found ${r.value.name} with id ${r.value.id}")
        Result.Empty -> println("none")
    }
    val squares = (1..10).filter { it % 2 == 0 }.map { it * it }
    println(squares.sum() + 0x1F + 2.5f.toInt())
    @Suppress("UNUSED") val c = 'c'
}
